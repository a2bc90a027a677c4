#include "src/auth/login/scope_set.h"

#include <gtest/gtest.h>

namespace quorvel::auth {
namespace {

TEST(ScopeUnion, KeepsTheFirstOrderThenAddsWhatIsNewOnce) {
  const struct {
    std::string first;
    std::string second;
    std::string joined;
  } cases[] = {
      {"mcp:tools", "mcp:admin", "mcp:tools mcp:admin"},
      {"b a", "c a", "b a c"},
      {"a b", "b a", "a b"},
      {"a a b", "b b c c", "a b c"},
      {"", "files:write", "files:write"},
      {"files:read", "", "files:read"},
      {"", "", ""},
      {"  a   b ", " c  ", "a b c"},
      // Scope tokens are case-sensitive and compared whole.
      {"Read", "read", "Read read"},
      {"files:read", "files", "files:read files"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scope_union(c.first, c.second), c.joined)
        << '"' << c.first << "\" + \"" << c.second << '"';
  }
}

TEST(ScopeCovers, EveryRequiredTokenMustBeGranted) {
  const struct {
    std::string granted;
    std::string required;
    bool covers;
  } cases[] = {
      {"a b", "a", true},
      {"a b", "b a", true},
      {"a b", "a c", false},
      {"", "a", false},
      {"a", "", true},
      {"", "", true},
      {"files:read", "files", false},
      {"read", "Read", false},
      {" a  b ", "b  a", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scope_covers(c.granted, c.required), c.covers)
        << '"' << c.granted << "\" covers \"" << c.required << '"';
  }
}

TEST(SameScopeSet, IgnoresOrderAndRepetitionsOnly) {
  const struct {
    std::string a;
    std::string b;
    bool same;
  } cases[] = {
      {"a b", "b a", true}, {"a a b", "b a", true}, {"a b", "a", false},
      {"a", "a b", false},  {"", "", true},         {"a", "A", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_scope_set(c.a, c.b), c.same) << '"' << c.a << "\" vs \"" << c.b << '"';
  }
}

}  // namespace
}  // namespace quorvel::auth
