// The exact bytes the client sends.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/http/client.h"
#include "core/http/exchange.h"
#include "core/json/reader.h"
#include "tests/unit/http/test_server.h"

namespace quorvel::http {
namespace {

using testing::head_of;
using testing::kOk;
using testing::ScriptedServer;

// The request bytes the server received for `request` (sent to `path`).
std::string sent_bytes(Request request, std::string_view path = "/mcp") {
  ScriptedServer server(ScriptedServer::answering({kOk}));
  // The port is known only once the server exists, so the URL is set here and replaces whatever
  // the caller had put in the request.
  request.url = server.url(path);
  const Result<Response> response = Client().fetch(request);
  // An ASSERT cannot be used in a function that returns a value, so a failure is recorded and the
  // function goes on.
  EXPECT_TRUE(response.ok()) << response.error();
  const std::vector<std::string> requests = server.requests();
  EXPECT_EQ(requests.size(), 1u);
  // Calling front() on an empty vector is undefined. An empty string lets the caller's own checks
  // run and fail instead.
  return requests.empty() ? "" : requests.front();
}

std::string authority_of(const ScriptedServer& server) {
  return "127.0.0.1:" + std::to_string(server.port());
}

TEST(ClientRequest, GetCarriesHostUserAgentAcceptAndAcceptEncoding) {
  ScriptedServer server(ScriptedServer::answering({kOk}));
  Request request;
  request.url = server.url("/path?q=1");
  ASSERT_TRUE(Client().fetch(request).ok());
  ASSERT_EQ(server.requests().size(), 1u);
  // The comparison is exact, so it fixes the order of the default headers and rules out extra
  // ones. The query stays in the request target.
  EXPECT_EQ(server.requests()[0],
            head_of({"GET /path?q=1 HTTP/1.1", "Host: " + authority_of(server),
                     "User-Agent: quorvel-bridge/" QUORVEL_BRIDGE_VERSION, "Accept: */*",
                     "Accept-Encoding: gzip"}));
  // Other tests build their expected heads from user_agent(), so its value is tied to the version
  // macro here.
  EXPECT_EQ(user_agent(), "quorvel-bridge/" QUORVEL_BRIDGE_VERSION);
}

TEST(ClientRequest, HostLeavesOutTheDefaultPort) {
  // The pointer lets the server be built inside the try block and still live through the requests
  // below.
  std::unique_ptr<ScriptedServer> server;
  try {
    server = std::make_unique<ScriptedServer>(ScriptedServer::answering({kOk}), nullptr, 80);
  } catch (const std::system_error& error) {
    // Binding port 80 may need privileges or find the port taken. That says nothing about the
    // client, so the test is skipped and not failed.
    GTEST_SKIP() << "port 80 is not ours to use here: " << error.what();
  }
  // The port is left out of Host both when the URL omits it and when the URL spells out :80. The
  // script holds a single answer, and the test relies on it serving both requests.
  for (const char* url : {"http://127.0.0.1/a", "http://127.0.0.1:80/b"}) {
    Request request;
    request.url = url;
    const Result<Response> response = Client().fetch(request);
    ASSERT_TRUE(response.ok()) << response.error();
  }
  const std::vector<std::string> requests = server->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[0].starts_with("GET /a HTTP/1.1\r\nHost: 127.0.0.1\r\n")) << requests[0];
  EXPECT_TRUE(requests[1].starts_with("GET /b HTTP/1.1\r\nHost: 127.0.0.1\r\n")) << requests[1];
}

TEST(ClientRequest, PostSendsTheGivenHeadersInOrderThenTheBodyLength) {
  ScriptedServer server(ScriptedServer::answering({kOk}));
  Request request;
  request.method = "POST";
  request.url = server.url("/mcp");
  request.headers = {{"Content-Type", "application/json"},
                     {"Accept", "application/json, text/event-stream"},
                     {"Authorization", "Bearer tok"},
                     {"Mcp-Session-Id", "s-1"},
                     {"MCP-Protocol-Version", "2025-06-18"}};
  request.body = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  ASSERT_TRUE(Client().fetch(request).ok());
  ASSERT_EQ(server.requests().size(), 1u);
  // The request's headers follow the client's own in the order given, and Content-Length comes
  // last. The default Accept is missing because the request brings one. The length is the 40 bytes
  // of the JSON text.
  EXPECT_EQ(
      server.requests()[0],
      head_of({"POST /mcp HTTP/1.1", "Host: " + authority_of(server),
               "User-Agent: " + std::string(user_agent()), "Accept-Encoding: gzip",
               "Content-Type: application/json", "Accept: application/json, text/event-stream",
               "Authorization: Bearer tok", "Mcp-Session-Id: s-1",
               "MCP-Protocol-Version: 2025-06-18", "Content-Length: 40"}) +
          R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
}

// What the client adds to a request's own headers, and what it leaves out:
// headers in, what the request must then contain, end with and never
// contain. Whatever the head, exactly the body follows it.
TEST(ClientRequest, HeaderDefaultsGiveWayToTheRequest) {
  // Two quotes around 2 * 1024 * 1024 = 2097152 characters make the 2097154 bytes expected below.
  // The size matters because libcurl by itself adds an Expect header to large uploads.
  const std::string large_body = "\"" + std::string(2 * 1024 * 1024, 'x') + "\"";
  const struct {
    const char* what;
    const char* method;
    // An empty value needs special care with libcurl, which takes a bare "Name:" as an order to
    // leave the header out. A Range turns off Accept-Encoding because a slice of a gzip stream
    // cannot be decoded on its own.
    std::vector<Header> headers;
    // No value means no body at all, while an empty string is a body of length zero and must still
    // produce "Content-Length: 0".
    std::optional<std::string> body;
    std::vector<std::string> contains;
    // An empty string here checks nothing, since every string ends with it.
    std::string ends;
    // These are searched for in the whole request, body included, with case respected. The first
    // case needs this because libcurl gives a POST body a form Content-Type unless told otherwise.
    std::vector<std::string> excludes;
  } cases[] = {
      {"a body without a Content-Type gets none",
       "POST",
       {},
       "grant_type=refresh_token",
       {"\r\nContent-Length: 24\r\n\r\ngrant_type=refresh_token"},
       "",
       {"Content-Type"}},
      {"a large body is sent without Expect",
       "POST",
       {{"Content-Type", "application/json"}},
       large_body,
       {"\r\nContent-Length: 2097154\r\n\r\n\"xxx"},
       "",
       {"Expect"}},
      {"an empty body has length zero", "POST", {}, "", {}, "\r\nContent-Length: 0\r\n\r\n", {}},
      {"a given Accept, User-Agent and Accept-Encoding replace ours",
       "GET",
       {{"Accept", "text/event-stream"},
        {"User-Agent", "other/1"},
        {"Accept-Encoding", "identity"}},
       std::nullopt,
       {},
       "Accept: text/event-stream\r\n"
       "User-Agent: other/1\r\n"
       "Accept-Encoding: identity\r\n"
       "\r\n",
       {"*/*", "gzip", "quorvel-bridge/"}},
      {"a Range stops Accept-Encoding",
       "GET",
       {{"Range", "bytes=0-1"}},
       std::nullopt,
       {"\r\nRange: bytes=0-1\r\n"},
       "",
       {"Accept-Encoding"}},
      {"an empty header value is sent",
       "GET",
       {{"X-Empty", ""}},
       std::nullopt,
       {"\r\nX-Empty:\r\n"},
       "",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Request request;
    request.method = c.method;
    request.headers = c.headers;
    request.body = c.body;
    const std::string sent = sent_bytes(request);
    // Failure messages show only the first 300 bytes, or the large body would flood the output.
    const std::string shown = sent.substr(0, 300);
    for (const std::string& text : c.contains) {
      EXPECT_NE(sent.find(text), std::string::npos) << text << " in\n" << shown;
    }
    EXPECT_TRUE(sent.ends_with(c.ends)) << shown;
    for (const std::string& text : c.excludes) {
      EXPECT_EQ(sent.find(text), std::string::npos) << text << " in\n" << shown;
    }
    const std::size_t head_end = sent.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos) << shown;
    // The 4 is the length of the empty line that ends the head. For the 24-byte form body the
    // request must end exactly 24 bytes after it, and a missing body counts as 0, so stray bytes
    // fail in either case.
    EXPECT_EQ(sent.size(), head_end + 4 + c.body.value_or("").size()) << shown;
  }
}

TEST(ClientRequest, OtherMethodsAreSentAsGiven) {
  struct Case {
    const char* method;
    std::optional<std::string> body;
    const char* starts;
  } cases[] = {
      {"DELETE", std::nullopt, "DELETE /mcp HTTP/1.1\r\n"},
      {"PUT", "x", "PUT /mcp HTTP/1.1\r\n"},
      {"OPTIONS", std::nullopt, "OPTIONS /mcp HTTP/1.1\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    Request request;
    request.method = c.method;
    request.body = c.body;
    const std::string sent = sent_bytes(request);
    EXPECT_TRUE(sent.starts_with(c.starts)) << sent;
    // Both sides are booleans: Content-Length must be there exactly when the request has a body,
    // so DELETE and OPTIONS go out without one.
    EXPECT_EQ(sent.find("Content-Length") != std::string::npos, c.body.has_value()) << sent;
  }
}

TEST(ClientRequest, HeadReadsNoBody) {
  // The head announces 1000 bytes that are never sent, as is normal for HEAD. A client that waited
  // for them would report a broken body or hang.
  ScriptedServer server(
      ScriptedServer::answering({"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n"}));
  Request request;
  request.method = "HEAD";
  request.url = server.url("/");
  const Result<Response> response = Client().fetch(request);
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->head.status, 200);
  // The body is an ok result holding an empty string, not an error, although the announced length
  // was not met.
  ASSERT_TRUE(response->body.ok()) << response->body.error();
  EXPECT_EQ(*response->body, "");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(server.requests()[0].starts_with("HEAD / HTTP/1.1\r\n"));
}

// Sets the proxy variables for its lifetime; constructed before any server
// thread starts and destroyed after they end.
class ProxyEnvironment {
 public:
  explicit ProxyEnvironment(const std::string& proxy) {
    // The last argument makes setenv replace a value that is already set, so the test does not
    // depend on the environment it was started in.
    for (const char* name : kNames) setenv(name, proxy.c_str(), 1);
  }
  ~ProxyEnvironment() {
    for (const char* name : kNames) unsetenv(name);
  }

 private:
  // Both spellings are listed because libcurl reads http_proxy in lower case only, but accepts
  // either case for the others.
  static constexpr const char* kNames[] = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                                           "HTTPS_PROXY", "all_proxy",  "ALL_PROXY"};
};

TEST(ClientRequest, IgnoresProxyVariables) {
  // Every proxy variable names a port nobody listens on: going through it
  // would fail, and a proxy would be sent an absolute URL.
  ProxyEnvironment proxies("http://127.0.0.1:" + std::to_string(testing::closed_port()));
  // The server is declared after the proxy variables and so is destroyed before them, which keeps
  // its thread from running while the environment changes.
  ScriptedServer server(ScriptedServer::answering({kOk}));
  Request request;
  request.url = server.url("/direct");
  const Result<Response> response = Client().fetch(request);
  ASSERT_TRUE(response.ok()) << response.error();
  ASSERT_EQ(server.requests().size(), 1u);
  // A target of the form /direct, with the server's own Host, shows that the request went straight
  // there.
  EXPECT_TRUE(server.requests()[0].starts_with(
      "GET /direct HTTP/1.1\r\nHost: " + authority_of(server) + "\r\n"))
      << server.requests()[0];
}

}  // namespace
}  // namespace quorvel::http
