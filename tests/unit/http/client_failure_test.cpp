// Transport failures: no HTTP response, and an error naming the URL.
#include <gtest/gtest.h>

#include "core/http/client.h"
#include "tests/unit/http/test_server.h"
#include "tests/unit/http/test_sink.h"

namespace quorvel::http {
namespace {

using testing::Connection;
using testing::RecordingSink;
using testing::ScriptedServer;

Result<Response> fetch_url(std::string url) {
  Request request;
  request.url = std::move(url);
  return Client().fetch(request);
}

TEST(ClientFailure, RefusedConnection) {
  const std::string url = "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/mcp";
  const Result<Response> response = fetch_url(url);
  ASSERT_FALSE(response.ok());
  EXPECT_TRUE(response.error().starts_with(url + ": connect: Failed to connect to 127.0.0.1 port "))
      << response.error();
}

TEST(ClientFailure, MalformedResponses) {
  struct Case {
    const char* name;
    std::string response;
    const char* kind;
  } cases[] = {
      {"not HTTP", "hello\r\n\r\n", "protocol"},
      {"bad status line", "HTTP/1.1 2x0 OK\r\n\r\n", "protocol"},
      {"nothing at all", "", "connection"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(ScriptedServer::answering({c.response}));
    RecordingSink sink;
    Request request;
    request.url = server.url("/x");
    const Result<StreamEnd> end = Client().stream(request, sink);
    ASSERT_FALSE(end.ok());
    EXPECT_TRUE(end.error().starts_with(server.url("/x") + ": " + c.kind + ": ")) << end.error();
    EXPECT_GT(end.error().size(), server.url("/x").size() + std::string_view(c.kind).size() + 4);
    EXPECT_TRUE(sink.heads.empty());
  }
}

TEST(ClientFailure, UnusableUrlsAndRequests) {
  struct Case {
    const char* url;
    std::vector<Header> headers;
    const char* error;
  } cases[] = {
      {"http://exa mple.com/", {}, "http://exa mple.com/: invalid url: Bad hostname"},
      {"127.0.0.1/x", {}, "127.0.0.1/x: invalid url: Bad scheme"},
      {"", {}, ": invalid url: Bad scheme"},
      {"ftp://127.0.0.1/x", {}, "ftp://127.0.0.1/x: invalid url: unsupported scheme \"ftp\""},
      {"file:///etc/passwd", {}, "file:///etc/passwd: invalid url: unsupported scheme \"file\""},
      {"http://127.0.0.1:1/",
       {{"X-Bad", "a\r\nb"}},
       "http://127.0.0.1:1/: invalid request: invalid value for header \"X-Bad\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Request request;
    request.url = c.url;
    request.headers = c.headers;
    const Result<Response> response = Client().fetch(request);
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error(), c.error);
  }
}

TEST(ClientFailure, TimeLimitBeforeTheHeadIsATransportFailure) {
  ScriptedServer server([](Connection& connection, int) {
    if (connection.read_request().empty()) return;
    connection.wait_for_close();
  });
  Request request;
  request.url = server.url("/slow");
  request.total_timeout = std::chrono::milliseconds(300);
  const Result<Response> response = Client().fetch(request);
  ASSERT_FALSE(response.ok());
  EXPECT_TRUE(response.error().starts_with(server.url("/slow") + ": timeout: "))
      << response.error();
}

TEST(ClientFailure, TimeLimitDuringTheBodyIsABodyError) {
  ScriptedServer server([](Connection& connection, int) {
    if (connection.read_request().empty()) return;
    connection.write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
    connection.wait_for_close();
  });
  Request request;
  request.url = server.url("/slow");
  request.total_timeout = std::chrono::milliseconds(300);
  const Result<Response> response = Client().fetch(request);
  ASSERT_TRUE(response.ok()) << response.error();
  ASSERT_FALSE(response->body.ok());
  EXPECT_TRUE(response->body.error().starts_with(server.url("/slow") + ": timeout: "))
      << response->body.error();
}

}  // namespace
}  // namespace quorvel::http
