#include "core/paths/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace quorvel::paths {
namespace {

// Sets or unsets the three variables for one case and restores them after.
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::optional<std::string> home, std::optional<std::string> claude,
                    std::optional<std::string> codex) {
    apply("HOME", home);
    apply("CLAUDE_CONFIG_DIR", claude);
    apply("CODEX_HOME", codex);
  }
  ~ScopedEnvironment() {
    for (auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  void apply(const std::string& name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(Paths, DerivedFromTheEnvironment) {
  using S = std::optional<std::string>;
  struct {
    S home, claude, codex;
    std::string expect_home, expect_claude, expect_codex, expect_quorvel;
  } cases[] = {
      {"/u/me",
       {},
       {},
       "/u/me",
       "/u/me/.claude",
       "/u/me/.codex",
       "/u/me/Library/Application Support/Quorvel"},
      {"/u/me/",
       {},
       {},
       "/u/me/",
       "/u/me/.claude",
       "/u/me/.codex",
       "/u/me/Library/Application Support/Quorvel"},
      {{}, {}, {}, "", ".claude", ".codex", "Library/Application Support/Quorvel"},
      {"", {}, {}, "", ".claude", ".codex", "Library/Application Support/Quorvel"},
      {"/h", "", "", "/h", "", "", "/h/Library/Application Support/Quorvel"},
      {"/h", "/c", "rel/x", "/h", "/c", "rel/x", "/h/Library/Application Support/Quorvel"},
  };
  for (const auto& c : cases) {
    ScopedEnvironment environment(c.home, c.claude, c.codex);
    const Paths paths = Paths::from_env();
    EXPECT_EQ(paths.home, c.expect_home);
    EXPECT_EQ(paths.claude_dir, c.expect_claude);
    EXPECT_EQ(paths.codex_dir, c.expect_codex);
    EXPECT_EQ(paths.quorvel_dir(), c.expect_quorvel);
  }
}

TEST(Paths, JoinNeverLetsAComponentReplaceTheBase) {
  EXPECT_EQ(join("/a", "b"), "/a/b");
  EXPECT_EQ(join("/a/", "b"), "/a/b");
  EXPECT_EQ(join("", "b"), "b");
  EXPECT_EQ(join("/a", "/etc/passwd"), "/a//etc/passwd");
  EXPECT_EQ(join("/a", ""), "/a/");
}

}  // namespace
}  // namespace quorvel::paths
