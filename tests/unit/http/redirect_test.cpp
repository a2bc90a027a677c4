/*
 * Checks which statuses count as redirects and what request, if any, follows one.
 * redirected_request takes the request just answered, the status and the new URL, and returns
 * either the next request or nothing, in which case the redirect is not followed. The cases cover
 * the method and body, the headers that must not travel on, and the time limit.
 */
#include "core/http/redirect.h"

#include <gtest/gtest.h>

namespace quorvel::http {
namespace {

// The range includes 300 and 398 but leaves out 399.
TEST(IsRedirectStatus, CoversThreeHundredToThreeNinetyEight) {
  EXPECT_FALSE(is_redirect_status(299));
  EXPECT_TRUE(is_redirect_status(300));
  EXPECT_TRUE(is_redirect_status(302));
  EXPECT_TRUE(is_redirect_status(398));
  EXPECT_FALSE(is_redirect_status(399));
  EXPECT_FALSE(is_redirect_status(400));
}

// The lower-case "authorization" makes sure that credentials are dropped whatever the case of the
// header's name; no expected list below contains it.
Request request_with(std::string method, std::optional<std::string> body) {
  Request request;
  request.method = std::move(method);
  request.url = "http://a.example/from";
  request.headers = {{"Accept", "application/json"},
                     {"authorization", "Bearer secret"},
                     {"Content-Type", "application/json"},
                     {"Mcp-Session-Id", "s1"}};
  request.body = std::move(body);
  return request;
}

// Three groups of rules are covered. 301, 302 and 303 turn a method other than GET or HEAD into a
// GET without a body. 307 and 308 are followed for GET, HEAD, OPTIONS and TRACE, but not for POST,
// PUT or DELETE. 300 and 305 repeat the request with its method and body.
TEST(RedirectedRequest, FollowsTheMethodRules) {
  struct Case {
    int status;
    const char* method;
    bool followed;
    const char* next_method;
    bool keeps_body;
  } cases[] = {
      {301, "POST", true, "GET", false},   {302, "POST", true, "GET", false},
      {303, "POST", true, "GET", false},   {303, "PUT", true, "GET", false},
      {302, "DELETE", true, "GET", false}, {301, "GET", true, "GET", false},
      {303, "HEAD", true, "HEAD", false},  {307, "POST", false, "", false},
      {308, "POST", false, "", false},     {307, "PUT", false, "", false},
      {308, "DELETE", false, "", false},   {307, "GET", true, "GET", false},
      {308, "HEAD", true, "HEAD", false},  {307, "OPTIONS", true, "OPTIONS", true},
      {308, "TRACE", true, "TRACE", true}, {300, "POST", true, "POST", true},
      {305, "PUT", true, "PUT", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.method);
    // Every method but GET and HEAD gets a body here, DELETE and OPTIONS included, so that the
    // check on keeps_body has something to lose.
    const bool has_body =
        std::string_view(c.method) != "GET" && std::string_view(c.method) != "HEAD";
    const Request request =
        request_with(c.method, has_body ? std::optional<std::string>("{}") : std::nullopt);
    const std::optional<Request> next =
        redirected_request(request, c.status, "http://b.example/to");
    ASSERT_EQ(next.has_value(), c.followed);
    if (!next) continue;
    EXPECT_EQ(next->method, c.next_method);
    EXPECT_EQ(next->url, "http://b.example/to");
    EXPECT_EQ(next->body.has_value(), c.keeps_body);
    std::string names;
    for (const Header& header : next->headers) names += header.name + ";";
    // Content-Type goes only when the method changes. A 302 to a DELETE leaves
    // "Accept;Mcp-Session-Id;", while a 303 to a HEAD keeps its method and so its Content-Type,
    // though it has no body.
    const bool became_get = std::string_view(c.next_method) != c.method;
    EXPECT_EQ(names, became_get ? "Accept;Mcp-Session-Id;" : "Accept;Content-Type;Mcp-Session-Id;");
  }
}

// A request that may not become a GET keeps every other rule: only the
// redirects that would change its method are its answer.
TEST(RedirectedRequest, ARequestThatMayNotBecomeAGetStopsAtThoseRedirects) {
  // With the flag off, 303 stops a PUT but still lets a HEAD through, because HEAD stays HEAD. 300
  // repeats a POST as it is and is followed, and 307 refuses a POST with or without the flag.
  const struct {
    int status;
    const char* method;
    bool followed;
  } cases[] = {
      {301, "POST", false}, {302, "POST", false}, {303, "POST", false},
      {303, "PUT", false},  {302, "GET", true},   {303, "HEAD", true},
      {307, "GET", true},   {300, "POST", true},  {307, "POST", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.method);
    const bool has_body =
        std::string_view(c.method) != "GET" && std::string_view(c.method) != "HEAD";
    Request request =
        request_with(c.method, has_body ? std::optional<std::string>("{}") : std::nullopt);
    request.redirect_to_get = false;
    const std::optional<Request> next =
        redirected_request(request, c.status, "http://b.example/to");
    ASSERT_EQ(next.has_value(), c.followed);
    if (next) {
      // Whatever is still followed must keep its method, since a change to GET is just what the
      // flag forbids.
      EXPECT_EQ(next->method, c.method);
    }
  }
}

// The limit is carried over unchanged: 1500 ms stays 1500 ms, with no time already spent taken off
// at this step.
TEST(RedirectedRequest, KeepsTheTimeLimit) {
  Request request = request_with("GET", std::nullopt);
  request.total_timeout = std::chrono::milliseconds(1500);
  const std::optional<Request> next = redirected_request(request, 302, "http://b.example/");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->total_timeout, std::chrono::milliseconds(1500));
}

TEST(RedirectedRequest, DropsTheHeadersNamedForTheServerAlone) {
  Request request;
  request.method = "GET";
  request.url = "http://a.example/mcp";
  request.headers = {{"Accept", "text/event-stream"},
                     {"Authorization", "Bearer t"},
                     {"X-Api-Key", "k"},
                     {"x-team", "blue"},
                     {"X-Other", "o"}};
  // The names differ in case from the headers above in both directions, so the match has to ignore
  // case. Authorization is not listed and is dropped all the same.
  request.dropped_on_redirect = {"x-api-key", "X-Team"};
  // 301 and the method-keeping 307 and 308 must all drop the same headers, for a GET that does not
  // change.
  for (const int status : {301, 307, 308}) {
    const std::optional<Request> next = redirected_request(request, status, "http://b.example/");
    ASSERT_TRUE(next) << status;
    std::string names;
    for (const Header& header : next->headers) names += header.name + ";";
    EXPECT_EQ(names, "Accept;X-Other;") << status;
  }
}

}  // namespace
}  // namespace quorvel::http
