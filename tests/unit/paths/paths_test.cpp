/*
 * Checks how directories are derived from HOME and how path parts are joined. Each HOME case runs
 * under a guard object that changes the process environment, so the guard must exist before
 * Paths::from_env reads it.
 */
#include "core/paths/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace quorvel::paths {
namespace {

// Sets or unsets HOME for one case and restores it after.
class ScopedHome {
 public:
  // An empty optional unsets HOME, while an empty string sets it to nothing. The old value is
  // copied first, since changing the variable can invalidate getenv's pointer.
  explicit ScopedHome(const std::optional<std::string>& home) {
    if (const char* old = std::getenv("HOME")) saved_ = old;
    if (home) {
      setenv("HOME", home->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }
  ~ScopedHome() {
    if (saved_) {
      setenv("HOME", saved_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }
  // A copy would restore HOME a second time, possibly over a later change.
  ScopedHome(const ScopedHome&) = delete;
  ScopedHome& operator=(const ScopedHome&) = delete;

 private:
  std::optional<std::string> saved_;
};

TEST(Paths, DerivedFromHome) {
  struct {
    std::optional<std::string> home;
    std::string expect_home, expect_quorvel;
  } cases[] = {
      {"/u/me", "/u/me", "/u/me/Library/Application Support/Quorvel"},
      {"/u/me/", "/u/me/", "/u/me/Library/Application Support/Quorvel"},
      {std::nullopt, "", "Library/Application Support/Quorvel"},
      {"", "", "Library/Application Support/Quorvel"},
  };
  for (const auto& c : cases) {
    ScopedHome environment(c.home);
    const Paths paths = Paths::from_env();
    // home keeps a trailing slash as given, but the directory built from it gets no double slash.
    EXPECT_EQ(paths.home, c.expect_home);
    EXPECT_EQ(paths.quorvel_dir(), c.expect_quorvel);
  }
}

TEST(Paths, JoinNeverLetsAComponentReplaceTheBase) {
  EXPECT_EQ(join("/a", "b"), "/a/b");
  EXPECT_EQ(join("/a/", "b"), "/a/b");
  EXPECT_EQ(join("", "b"), "b");
  // An absolute component is appended, unlike with std::filesystem's operator/, where it would
  // replace the base.
  EXPECT_EQ(join("/a", "/etc/passwd"), "/a//etc/passwd");
  EXPECT_EQ(join("/a", ""), "/a/");
}

}  // namespace
}  // namespace quorvel::paths
