/*
 * Pins down which references resolve_on_same_origin() accepts against a base URL. One table lists
 * references that share scheme, host and port with the base and the absolute URL each becomes; the
 * other lists references that differ in one of these or carry user information, which must give an
 * error naming the base.
 */
#include "core/http/same_origin.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::http {
namespace {

TEST(SameOrigin, AReferenceOnTheServersOriginResolves) {
  const std::string base = "http://127.0.0.1:8080/sse";
  struct {
    const char* reference;
    const char* resolved;
  } cases[] = {
      {"/messages?sessionId=1", "http://127.0.0.1:8080/messages?sessionId=1"},
      {"messages", "http://127.0.0.1:8080/messages"},
      {"http://127.0.0.1:8080/m", "http://127.0.0.1:8080/m"},
      {"HTTP://127.0.0.1:8080/m", "http://127.0.0.1:8080/m"},
      {"//127.0.0.1:8080/m", "http://127.0.0.1:8080/m"},
  };
  for (const auto& c : cases) {
    auto resolved = resolve_on_same_origin(base, c.reference);
    // The streamed resolved.error() is evaluated only when the assertion fails, that is, when
    // there is an error to read.
    ASSERT_TRUE(resolved) << c.reference << ": " << resolved.error();
    EXPECT_EQ(*resolved, c.resolved) << c.reference;
  }
  // The default port counts as written.
  auto https = resolve_on_same_origin("https://mcp.example/sse", "https://MCP.example:443/m?s=2");
  // Host case and the explicit 443 don't affect the comparison, yet both stay in the result as the
  // reference wrote them.
  ASSERT_TRUE(https) << https.error();
  EXPECT_EQ(*https, "https://MCP.example:443/m?s=2");
}

TEST(SameOrigin, AReferenceOffTheOriginIsRefused) {
  const std::string base = "http://127.0.0.1:8080/sse";
  const char* references[] = {
      "http://localhost:8080/m",  // the same machine under another name
      "http://127.0.0.1:8081/m",      "https://127.0.0.1:8080/m",    "//127.0.0.2:8080/m",
      "http://127.0.0.1/m",  // the default port is another port
      "http://user@127.0.0.1:8080/m", "http://u:p@127.0.0.1:8080/m", "ftp://127.0.0.1:8080/m",
  };
  for (const char* reference : references) {
    auto resolved = resolve_on_same_origin(base, reference);
    ASSERT_FALSE(resolved) << reference << " resolved to " << *resolved;
    EXPECT_EQ(resolved.error(), "is not on the origin of " + base) << reference;
  }
}

}  // namespace
}  // namespace quorvel::http
