/*
 * Checks how the login code judges resource addresses, issuers and authentication challenges from
 * a server. Most tests walk a table whose rows hold an input and the exact answer expected, so a
 * new rule is usually added as another row. The address checks answer yes or no; the challenge
 * checks return the unescaped parameter, or nullopt when the header does not yield one. The
 * challenge tests differ in reach: one looks a name up across challenges, the other accepts
 * parameters of a Bearer challenge alone.
 */
#include "src/auth/login/metadata_rules.h"

#include <gtest/gtest.h>

#include <string>

#include "src/auth/login/challenge_params.h"

namespace quorvel::auth {
namespace {

// After scheme, host and port agree, the resource's path must be a prefix of the server's path
// that ends at a slash or at the end. So /a covers /a/b/mcp, while /mcp does not cover /mcpx.
// Scheme and host ignore case, port 443 equals no port for https, and query and fragment do not
// count.
TEST(ResourceCovers, SameOriginAndAPathPrefixAtASlashBoundary) {
  const struct {
    // The two addresses are not interchangeable: server /mcp/ is covered by resource /mcp, but
    // server /mcp is not covered by resource /mcp/.
    std::string server;
    std::string resource;
    bool covers;
  } cases[] = {
      {"https://mcp.test/mcp", "https://mcp.test/mcp", true},
      {"https://mcp.test/mcp", "https://mcp.test", true},
      {"https://mcp.test/mcp", "https://mcp.test/", true},
      {"https://mcp.test/mcp/", "https://mcp.test/mcp", true},
      {"https://mcp.test/mcp", "https://mcp.test/mcp/", false},
      {"https://mcp.test/a/b/mcp", "https://mcp.test/a", true},
      {"https://mcp.test/mcp?x=1#f", "https://mcp.test/mcp?y=2", true},
      {"HTTPS://MCP.test:443/mcp", "https://mcp.TEST/mcp", true},
      {"http://127.0.0.1:80/mcp", "http://127.0.0.1/", true},
      {"http://[::1]:8080/mcp", "http://[::1]:8080", true},
      {"https://mcp.test/mcp", "https://mcp.test/mcpx", false},
      {"https://mcp.test/mcpx", "https://mcp.test/mcp", false},
      {"https://mcp.test/mcp", "https://mcp.test/mcp/tools", false},
      {"https://mcp.test/mcp", "https://other.test/mcp", false},
      {"https://mcp.test/mcp", "http://mcp.test/mcp", false},
      {"https://mcp.test/mcp", "https://mcp.test:8443/mcp", false},
      {"https://mcp.test/mcp", "https://mcp.test.evil/mcp", false},
      {"https://mcp.test/mcp", "https://evil@mcp.test.evil/mcp", false},
      {"http://[::1]:8080/mcp", "http://[::1]/mcp", false},
      {"https://mcp.test/mcp", "mcp.test/mcp", false},
      {"https://mcp.test/mcp", "", false},
      {"https://mcp.test/mcp", "https:///mcp", false},
  };
  // Both addresses are streamed because a failed bool comparison alone would not tell which row
  // broke.
  for (const auto& c : cases) {
    EXPECT_EQ(resource_covers(c.server, c.resource), c.covers) << c.server << " / " << c.resource;
  }
}

// Apart from trailing slashes the issuers are compared as plain text, in either direction, and a
// path such as /tenant makes a different issuer.
TEST(SameIssuer, TrailingSlashesAloneMayDiffer) {
  EXPECT_TRUE(same_issuer("https://as.test/tenant", "https://as.test/tenant/"));
  EXPECT_TRUE(same_issuer("https://as.test/", "https://as.test"));
  EXPECT_FALSE(same_issuer("https://as.test/tenant", "https://as.test"));
  EXPECT_FALSE(same_issuer("https://as.test", "https://as.test/tenant"));
  // Unlike resource_covers, no host normalisation happens here, so a difference in letter case is
  // a mismatch.
  EXPECT_FALSE(same_issuer("https://as.test", "https://AS.test"));
  EXPECT_FALSE(same_issuer("https://as.test", "https://evil.test"));
}

// Names match whole and without regard to case: SCOPE answers for scope, but scopes does not. Text
// inside a quoted value is never taken for a parameter, even when it looks like one behind escaped
// quotes.
TEST(ChallengeParam, QuotedAndTokenValuesInAnyChallenge) {
  const struct {
    std::string header;
    std::string name;
    // nullopt stands both for a name that is absent and for a value whose closing quote is
    // missing; no partial value is returned.
    std::optional<std::string> value;
  } cases[] = {
      {R"(Bearer resource_metadata="https://m.test/x?a=1", scope="a b")", "scope", "a b"},
      {R"(Bearer resource_metadata="https://m.test/x?a=1", scope="a b")", "resource_metadata",
       "https://m.test/x?a=1"},
      {R"(Bearer SCOPE=files:read)", "scope", "files:read"},
      {R"(Bearer scope = "a" , error=insufficient_scope)", "error", "insufficient_scope"},
      {R"(Bearer error_description="no scope=\"x\" here", scope="real")", "scope", "real"},
      {R"(Bearer error_description="resource_metadata=\"https://evil\"")", "resource_metadata",
       std::nullopt},
      {R"(Bearer realm="a\"b\\c")", "realm", "a\"b\\c"},
      {R"(Basic realm="x", Bearer scope="y")", "scope", "y"},
      {R"(Negotiate abc==, Bearer scope="y")", "scope", "y"},
      {R"(Bearer scope="unterminated)", "scope", std::nullopt},
      {R"(Bearer)", "scope", std::nullopt},
      {R"(Bearer; scope="y")", "scope", std::nullopt},
      {"", "scope", std::nullopt},
      {R"(Bearer scopes="y")", "scope", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(challenge_param(c.header, c.name), c.value) << c.header;
  }
}

// A scope comes back only if the same Bearer challenge also carries exactly this error, in
// whichever order the two appear. A new scheme ends the previous parameter list: with scope="a",
// then Basic realm="x", scope="b", the answer stays "a".
TEST(InsufficientScope, OnlyThatErrorWithANonEmptyScope) {
  const struct {
    std::string header;
    // An empty scope gives nullopt, just like a missing one.
    std::optional<std::string> scope;
  } cases[] = {
      {R"(Bearer error="insufficient_scope", scope="files:read files:write")",
       "files:read files:write"},
      {R"(Bearer scope="a", error="insufficient_scope", resource_metadata="https://m/x")", "a"},
      {R"(Bearer error=insufficient_scope, scope=a)", "a"},
      {R"(Bearer error="insufficient_scope")", std::nullopt},
      {R"(Bearer error="insufficient_scope", scope="")", std::nullopt},
      {R"(Bearer error="invalid_token", scope="a")", std::nullopt},
      {R"(Bearer error="insufficient_scope_x", scope="a")", std::nullopt},
      {R"(Bearer scope="a")", std::nullopt},
      // Quoting: escapes undone, look-alikes inside quoted values ignored.
      {R"(Bearer error="insufficient_scope", scope="files:read \"x\"")", R"(files:read "x")"},
      {R"(Bearer error_description="error=\"insufficient_scope\" scope=\"a\"")", std::nullopt},
      {R"(Bearer error="insufficient_scope", scope="a)", std::nullopt},
      // Several challenges: only the Bearer one's parameters count.
      {R"(Basic realm="x", Bearer error="insufficient_scope", scope="a b")", "a b"},
      {R"(Bearer error="insufficient_scope", scope="a", Basic realm="x", scope="b")", "a"},
      {R"(Basic error="insufficient_scope", scope="a", Bearer realm="x")", std::nullopt},
      {R"(Basic error="invalid", scope="b", Bearer error="insufficient_scope", scope="a")", "a"},
      {R"(Negotiate abc==, bearer error="insufficient_scope", scope="a")", "a"},
      {R"(Negotiate abc, Bearer error="insufficient_scope", scope="a")", "a"},
      {R"(DPoP error="insufficient_scope", scope="a")", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(insufficient_scope(c.header), c.scope) << c.header;
}

}  // namespace
}  // namespace quorvel::auth
