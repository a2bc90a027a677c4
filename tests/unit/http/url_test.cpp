/*
 * Checks the two steps a redirect target or request address goes through as text: resolve_location
 * turns a possibly relative location into an absolute URL, and parse_request_url decides whether a
 * URL can be requested. The scheme limit sits in the second step, so an ftp location resolves here
 * yet is refused there. The tables pair an input with its exact result or error text, and a trace
 * of the input tells which row failed.
 */
#include "core/http/url.h"

#include <gtest/gtest.h>

namespace quorvel::http {
namespace {

TEST(ResolveLocation, ResolvesAgainstTheRequestUrl) {
  // Path and query are both present so that the relative rows differ: "d" replaces only the last
  // segment c, "../x?y=2" also drops b, and "?only" keeps /a/b/c but replaces q=1.
  const std::string base = "http://127.0.0.1:8080/a/b/c?q=1";
  struct Case {
    const char* location;
    const char* resolved;
  } cases[] = {
      {"/abs", "http://127.0.0.1:8080/abs"},
      {"d", "http://127.0.0.1:8080/a/b/d"},
      {"../x?y=2", "http://127.0.0.1:8080/a/x?y=2"},
      {"?only", "http://127.0.0.1:8080/a/b/c?only"},
      {"//other.example:81/p", "http://other.example:81/p"},
      {"https://other.example/z", "https://other.example/z"},
      {"/with space", "http://127.0.0.1:8080/with%20space"},
      {"ftp://files.example/f", "ftp://files.example/f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    const std::optional<std::string> resolved = resolve_location(base, c.location);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(*resolved, c.resolved);
  }
}

TEST(ResolveLocation, RefusesWhatDoesNotResolve) {
  EXPECT_FALSE(resolve_location("http://127.0.0.1/", "http://"));
  // The explicit length 4 keeps the NUL and the b in the view. Built from the literal alone, the
  // view would end at "/a", which is a valid location.
  EXPECT_FALSE(resolve_location("http://127.0.0.1/", std::string_view("/a\0b", 4)));
}

TEST(ParseRequestUrl, AcceptsHttpAndHttpsOnly) {
  const Result<RequestUrl> plain = parse_request_url("http://127.0.0.1:1/x");
  ASSERT_TRUE(plain.ok());
  EXPECT_FALSE(plain->https);
  // The scheme is matched without regard to case, so HTTPS in capitals must still set the https
  // flag.
  const Result<RequestUrl> secure = parse_request_url("HTTPS://Example.com/");
  ASSERT_TRUE(secure.ok());
  EXPECT_TRUE(secure->https);
  struct Case {
    const char* url;
    const char* error;
  } cases[] = {
      {"ftp://127.0.0.1/x", "unsupported scheme \"ftp\""},
      {"file:///etc/passwd", "unsupported scheme \"file\""},
      {"ws://127.0.0.1/", "unsupported scheme \"ws\""},
      {"127.0.0.1/x", "Bad scheme"},
      {"http://", "No host part in the URL"},
      {"http://exa mple.com/", "Bad hostname"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const Result<RequestUrl> parsed = parse_request_url(c.url);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error(), c.error);
  }
}

// A space or a control character is refused with the reason of the part
// that holds it, not as a malformed URL as a whole.
TEST(ParseRequestUrl, NamesThePartHoldingASpaceOrControlCharacter) {
  struct Case {
    const char* url;
    const char* error;
  } cases[] = {
      {"", "Bad scheme"},
      {" http://host/", "Bad scheme"},
      {"ht tp://host/", "Bad scheme"},
      {"https://user name@host/", "Bad user"},
      {"https://us er:pass@host/", "Bad user"},
      {"https://user:pa ss@host/", "Bad password"},
      {"http:// host/", "Bad hostname"},
      {"http://ho\tst/", "Bad hostname"},
      {"http://a@b c@d/", "Bad hostname"},
      {"http://[::1 ]:80/", "Bad hostname"},
      {"http://host:8 0/", "Port number was not a decimal number between 0 and 65535"},
      {"http://[::1]:8 0/", "Port number was not a decimal number between 0 and 65535"},
      {"http://u@h:1 2/", "Port number was not a decimal number between 0 and 65535"},
      {"http://host/a b", "Bad path"},
      {"http://host/\x7f", "Bad path"},
      {"http://host/ ", "Bad path"},
      {"http://host/a?b c", "Bad query"},
      {"http://host?a b", "Bad query"},
      {"http://host/#a b", "Bad fragment"},
      {"http://host/a#b?c d", "Bad fragment"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const Result<RequestUrl> parsed = parse_request_url(c.url);
    // Fatal on purpose: error() is read only once the parse is known to have failed.
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error(), c.error);
  }
}

}  // namespace
}  // namespace quorvel::http
