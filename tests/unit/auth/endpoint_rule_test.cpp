// Which endpoint URLs a login, refresh or logout will use.
#include "src/auth/login/endpoint_rule.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::auth {
namespace {

TEST(EndpointRule, HttpsAnywhereAndHttpOnlyToThisMachine) {
  const struct {
    std::string url;
    bool allowed;
  } cases[] = {
      {"https://as.example/authorize", true},
      {"https://as.example", true},
      {"https://as.example:8443/t?x=1#f", true},
      {"HTTPS://as.example/authorize", true},
      {"https://user@as.example/", true},  // the host is still reached over TLS
      {"http://127.0.0.1:8080/authorize", true},
      {"http://127.0.0.1/authorize", true},
      {"http://127.0.0.1", true},
      {"http://127.255.10.1:1/x", true},
      {"http://127.0.0.1?x=1", true},
      {"http://127.0.0.1#x", true},
      {"http://localhost:3000/token", true},
      {"http://LocalHost/token", true},
      {"Http://localhost/token", true},
      {"http://[::1]:9000/token", true},
      {"http://[::1]/token", true},
      // Another machine in clear text.
      {"http://as.example/authorize", false},
      {"http://128.0.0.1/", false},
      {"http://10.0.0.1/", false},
      {"http://[::2]/", false},
      {"http://[::ffff:127.0.0.1]/", false},
      {"http://localhost.as.example/", false},
      {"http://127.0.0.1.as.example/", false},
      {"http://localhost./", false},
      // Spellings of an address that parsers read differently, and authorities
      // that hide another host.
      {"http://127.1/", false},
      {"http://2130706433/", false},
      {"http://0177.0.0.1/", false},
      {"http://127.0.0.01/", false},
      {"http://127.0.0.256/", false},
      {"http://127.0.0.1.1/", false},
      {"http://127.0.0/", false},
      {"http://127.0.0.1@as.example/", false},
      {"http://as.example@127.0.0.1/", false},
      {"http://127.0.0.1\\@as.example/", false},
      {"http://127.0.0.1\\.as.example/", false},
      {"http://127.0.0.1 /", false},
      {"http://127.0.0.1\t@as.example/", false},
      {"http://127.0.0.1:/", false},
      {"http://127.0.0.1:80a/", false},
      {"http://127.0.0.1:123456/", false},
      {"http://localhost:80:80/", false},
      // Not web pages at all.
      {"file:///etc/passwd", false},
      {"file:///etc/passwd#", false},
      {"javascript:alert(1)", false},
      {"data:text/html,<script>alert(1)</script>", false},
      {"ftp://as.example/", false},
      {"https:as.example/", false},
      {"https:/as.example/", false},
      {"https:///as.example/", false},
      {"https://", false},
      {"http://", false},
      {" https://as.example/", false},
      {"-https://as.example/", false},
      {"ht\ttps://as.example/", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_allowed_endpoint(c.url), c.allowed) << c.url;
    // The same table drives the variant that returns an error, so the two functions cannot drift
    // apart and let a caller of one use a URL the other refuses.
    EXPECT_EQ(check_endpoint("token_endpoint", c.url).ok(), c.allowed) << c.url;
  }
}

TEST(EndpointRule, TheRefusalNamesTheRoleAndTheUrlQuotedAndShortened) {
  EXPECT_EQ(check_endpoint("authorization_endpoint", "javascript:alert(1)").error(),
            "refusing the authorization_endpoint \"javascript:alert(1)\": only https, or http to "
            "this machine, may be used");
  EXPECT_EQ(check_endpoint("revocation_endpoint", "file:///x\x1b]0;t\x07\"\n").error(),
            "refusing the revocation_endpoint \"file:///x\\u001b]0;t\\u0007\\\"\\n\": only https, "
            "or http to this machine, may be used");
  // Of these 5005 characters the message keeps the first 200: the five of "data:" and 195 of the
  // letters. The ellipsis stands after the closing quote, which shows it is not part of the URL.
  const std::string long_url = "data:" + std::string(5000, 'a');
  EXPECT_EQ(check_endpoint("token_endpoint", long_url).error(),
            "refusing the token_endpoint \"data:" + std::string(195, 'a') +
                "\"\u2026: only https, or http to this machine, may be used");
}

}  // namespace
}  // namespace quorvel::auth
