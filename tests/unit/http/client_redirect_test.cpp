// Redirects: which are followed, how the next request looks, how many.
#include <gtest/gtest.h>

#include "core/http/client.h"
#include "core/http/exchange.h"
#include "tests/unit/http/test_server.h"
#include "tests/unit/http/test_sink.h"

namespace quorvel::http {
namespace {

using testing::Connection;
using testing::head_of;
using testing::RecordingSink;
using testing::ScriptedServer;

// The tests script a local server with raw responses, send a request through a new Client, and
// compare the outcome with the requests the server recorded. A followed redirect ends at kFinal,
// so the body "final" shows that the hop was made and the number of recorded requests shows how
// many hops there were. Outcomes fall in two groups: a response the client chooses not to follow
// comes back as an ok result with its own status, while a redirect it cannot or will not complete
// comes back as a failed result whose text begins with a URL. Tests that use stream() also check
// that the sink hears nothing of the hops in between.
const std::string kFinal = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfinal";

std::string redirect(int status, std::string_view location) {
  // The body is exactly 14 bytes, to match its Content-Length. It differs from the body of kFinal,
  // so a test can tell whose body it was given.
  return "HTTP/1.1 " + std::to_string(status) + " Redirect\r\nLocation: " + std::string(location) +
         "\r\nContent-Length: 14\r\n\r\nredirect body!";
}

std::string host(const ScriptedServer& server) {
  return "127.0.0.1:" + std::to_string(server.port());
}

// The request a redirect leads to: a GET with our headers, then `extra`.
std::string bodiless_get(const ScriptedServer& server, std::string_view target,
                         std::initializer_list<std::string> extra) {
  // These five lines are compared byte for byte, so their order is part of the expectation: the
  // client's own headers come before those of the request. There is no Content-Type or
  // Content-Length, because the body is dropped.
  std::vector<std::string> lines = {
      "GET " + std::string(target) + " HTTP/1.1", "Host: " + host(server),
      "User-Agent: " + std::string(user_agent()), "Accept: */*", "Accept-Encoding: gzip"};
  lines.insert(lines.end(), extra.begin(), extra.end());
  std::string head;
  for (const std::string& line : lines) head += line + "\r\n";
  // The empty line ends the head and nothing follows it, so an equality check against this text
  // also proves that no body was sent.
  return head + "\r\n";
}

Request post_to(std::string url) {
  Request request;
  request.method = "POST";
  request.url = std::move(url);
  // Each header stands for a different case after a redirect: Content-Type describes a body that
  // is dropped, Authorization is a credential, and X-Keep is an ordinary header that has to
  // survive.
  request.headers = {
      {"Content-Type", "application/json"}, {"Authorization", "Bearer secret"}, {"X-Keep", "1"}};
  request.body = "{}";
  return request;
}

// The same whether the request owns its body or borrows it from the caller.
Request with_body(Request request, bool lent) {
  if (lent) {
    // The request still borrows these bytes after this function has returned, so they need static
    // storage. A local string would be gone before the client sends it.
    static const std::string kLent = "{}";
    // The owned body is cleared so that the lent one is the only body the request carries.
    request.body.reset();
    request.lent_body = kLent;
  }
  return request;
}

TEST(ClientRedirect, PostBecomesBodilessGetWithoutAuthorizationAfter301To303) {
  for (const bool lent : {false, true}) {
    for (int status : {301, 302, 303}) {
      SCOPED_TRACE(status);
      SCOPED_TRACE(lent ? "lent body" : "own body");
      ScriptedServer server(ScriptedServer::answering({redirect(status, "/next"), kFinal}));
      RecordingSink sink;
      const Result<StreamEnd> end =
          Client().stream(with_body(post_to(server.url("/start")), lent), sink);
      ASSERT_TRUE(end.ok()) << end.error();
      EXPECT_EQ(end->head.status, 200);
      EXPECT_FALSE(end->body_error);
      // The redirect's own head and body never reach the sink.
      ASSERT_EQ(sink.heads.size(), 1u);
      EXPECT_EQ(sink.heads[0].status, 200);
      EXPECT_EQ(sink.body(), "final");
      const std::vector<std::string> requests = server.requests();
      ASSERT_EQ(requests.size(), 2u);
      EXPECT_TRUE(requests[0].starts_with("POST /start HTTP/1.1\r\n"));
      // The two-byte body "{}" gives Content-Length 2 whether it is owned or lent, so both forms
      // must put the same bytes on the wire.
      EXPECT_TRUE(requests[0].ends_with("Content-Length: 2\r\n\r\n{}")) << requests[0];
      // Comparing the whole request catches a leftover Authorization, Content-Type or
      // Content-Length as well as a lost X-Keep.
      EXPECT_EQ(requests[1], bodiless_get(server, "/next", {"X-Keep: 1"}));
    }
  }
}

// Status 307 and 308 do not allow the method to change, so following one would mean sending the
// POST body a second time. The client hands the redirect to the caller instead, with its Location
// and body intact.
TEST(ClientRedirect, PostGetsA307Or308AsItsAnswer) {
  for (int status : {307, 308}) {
    SCOPED_TRACE(status);
    ScriptedServer server(ScriptedServer::answering({redirect(status, "/next"), kFinal}));
    const Result<Response> response = Client().fetch(post_to(server.url("/start")));
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response->head.status, status);
    EXPECT_EQ(response->head.header("Location"), "/next");
    ASSERT_TRUE(response->body.ok());
    EXPECT_EQ(*response->body, "redirect body!");
    // A second answer is scripted, so a client that did follow would succeed and be caught by this
    // count.
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

TEST(ClientRedirect, GetFollows307And308WithItsMethod) {
  for (int status : {307, 308}) {
    SCOPED_TRACE(status);
    ScriptedServer server(ScriptedServer::answering({redirect(status, "/next"), kFinal}));
    Request request;
    request.url = server.url("/start");
    // The lower-case name checks that the header is dropped whatever its case. The given Accept
    // takes the place of the default one.
    request.headers = {{"Accept", "text/event-stream"}, {"authorization", "Bearer secret"}};
    const Result<Response> response = Client().fetch(request);
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response->head.status, 200);
    const std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The first server request must carry the credential, or its absence from the second would
    // prove nothing.
    EXPECT_NE(requests[0].find("\r\nauthorization: Bearer secret\r\n"), std::string::npos);
    // The expected head is spelled out because bodiless_get() puts the default Accept before
    // Accept-Encoding, while an Accept given by the request comes after it.
    EXPECT_EQ(requests[1], head_of({"GET /next HTTP/1.1", "Host: " + host(server),
                                    "User-Agent: " + std::string(user_agent()),
                                    "Accept-Encoding: gzip", "Accept: text/event-stream"}));
  }
}

TEST(ClientRedirect, LocationIsResolvedAgainstTheRequestUrl) {
  struct Case {
    const char* location;
    const char* target;
  } cases[] = {
      {"../c/d?x=1", "/a/c/d?x=1"},
      {"sibling", "/a/b/sibling"},
      {"/root", "/root"},
      {"?q=2", "/a/b/e?q=2"},
      // An empty reference is the document itself, not the root.
      {"", "/a/b/e?q=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    ScriptedServer server(ScriptedServer::answering({redirect(302, c.location), kFinal}));
    Request request;
    // The last segment, "e", is not part of the base directory, which is /a/b/. So "sibling" gives
    // /a/b/sibling, "../c/d?x=1" climbs to /a/ and gives /a/c/d?x=1, and "?q=2" keeps the path and
    // replaces only the query.
    request.url = server.url("/a/b/e?q=1");
    ASSERT_TRUE(Client().fetch(request).ok());
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_TRUE(server.requests()[1].starts_with("GET " + std::string(c.target) + " HTTP/1.1\r\n"))
        << server.requests()[1];
  }
}

TEST(ClientRedirect, AbsoluteLocationReachesAnotherServerWithoutAuthorization) {
  // The target server is built first because its port has to be known before the first server's
  // Location can be written.
  ScriptedServer second(ScriptedServer::answering({kFinal}));
  ScriptedServer first(ScriptedServer::answering({redirect(307, second.url("/there"))}));
  Request request;
  request.url = first.url("/here");
  request.headers = {{"Authorization", "Bearer secret"}};
  const Result<Response> response = Client().fetch(request);
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(*response->body, "final");
  ASSERT_EQ(second.requests().size(), 1u);
  // Host must name the second server's port, so the head is built anew for the new target and not
  // copied from the first request.
  EXPECT_EQ(second.requests()[0], bodiless_get(second, "/there", {}));
}

// A server whose first `redirects` connections redirect /r<n> to /r<n+1>.
ScriptedServer::Script chain_of(int redirects) {
  // The count is captured by value because the script runs after chain_of() has returned. The
  // index starts at 0, so chain_of(2) answers connection 0 with /r1, connection 1 with /r2 and
  // connection 2 with kFinal.
  return [redirects](Connection& connection, int index) {
    if (connection.read_request().empty()) return;
    if (index < redirects) {
      connection.write(redirect(302, "/r" + std::to_string(index + 1)));
    } else {
      connection.write(kFinal);
    }
  };
}

// Four redirects are the most the client follows, which makes five requests, /r0 to /r4.
TEST(ClientRedirect, FollowsFourRedirectsInARow) {
  ScriptedServer server(chain_of(4));
  Request request;
  request.url = server.url("/r0");
  const Result<Response> response = Client().fetch(request);
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->head.status, 200);
  const std::vector<std::string> requests = server.requests();
  ASSERT_EQ(requests.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(requests[i].starts_with("GET /r" + std::to_string(i) + " HTTP/1.1\r\n"))
        << requests[i];
  }
}

TEST(ClientRedirect, TheSinkSeesOnlyTheFinalResponse) {
  ScriptedServer server(chain_of(2));
  Request request;
  request.url = server.url("/r0");
  RecordingSink sink;
  const Result<StreamEnd> end = Client().stream(request, sink);
  ASSERT_TRUE(end.ok()) << end.error();
  ASSERT_EQ(sink.heads.size(), 1u);
  EXPECT_EQ(sink.heads[0].status, 200);
  // The sink is told of one end, without an error. The redirects' bodies cause no end calls of
  // their own.
  EXPECT_EQ(sink.ends, (std::vector<std::optional<std::string>>{std::nullopt}));
}

// Here /r0 to /r4 all redirect. The first four redirects are followed, and the one that /r4
// answers with is refused, so /r5 is never requested and the server still sees five requests.
TEST(ClientRedirect, AFifthRedirectIsATransportFailure) {
  ScriptedServer server(chain_of(5));
  Request request;
  request.url = server.url("/r0");
  RecordingSink sink;
  const Result<StreamEnd> end = Client().stream(request, sink);
  ASSERT_FALSE(end.ok());
  // The error names the URL that gave the refused redirect, not the one the caller asked for.
  EXPECT_EQ(end.error(),
            server.url("/r4") + ": too many redirects: stopped after 4 redirects in a row");
  EXPECT_TRUE(sink.ends.empty()) << "a failed stream() ends no body";
  EXPECT_TRUE(sink.heads.empty());
  EXPECT_EQ(server.requests().size(), 5u);
}

// Following takes both a status the client treats as a redirect and a Location. Each case has just
// one of the two.
TEST(ClientRedirect, ResponsesThatAreNotFollowedAreTheAnswer) {
  struct Case {
    const char* name;
    std::string response;
    int status;
  } cases[] = {
      {"no Location", "HTTP/1.1 302 Found\r\nContent-Length: 2\r\n\r\nno", 302},
      {"399", "HTTP/1.1 399 Odd\r\nLocation: /next\r\nContent-Length: 2\r\n\r\nno", 399},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(ScriptedServer::answering({c.response, kFinal}));
    Request request;
    request.url = server.url("/");
    const Result<Response> response = Client().fetch(request);
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response->head.status, c.status);
    EXPECT_EQ(*response->body, "no");
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

// A redirect that points nowhere usable is neither followed nor the answer:
// the server meant another place, so its head (and any session id on it) must
// not be taken for the reply.
TEST(ClientRedirect, ALocationThatDoesNotResolveIsATransportFailure) {
  ScriptedServer server(ScriptedServer::answering(
      {"HTTP/1.1 302 Found\r\nLocation: http://\r\nMcp-Session-Id: s\r\nContent-Length: "
       "2\r\n\r\nno",
       kFinal}));
  Request request;
  request.url = server.url("/");
  RecordingSink sink;
  const Result<StreamEnd> end = Client().stream(request, sink);
  ASSERT_FALSE(end.ok());
  // No target exists, so the error begins with the URL that was asked, and it quotes the Location
  // as received.
  EXPECT_EQ(end.error(), server.url("/") + ": redirect: cannot resolve the Location \"http://\"");
  EXPECT_TRUE(sink.heads.empty());
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(ClientRedirect, ARedirectToAnotherSchemeIsATransportFailure) {
  // This Location does resolve, so the failure comes from the scheme, and the error begins with
  // the target's URL.
  ScriptedServer server(ScriptedServer::answering({redirect(302, "ftp://127.0.0.1/file")}));
  Request request;
  request.url = server.url("/");
  const Result<Response> response = Client().fetch(request);
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error(), "ftp://127.0.0.1/file: invalid url: unsupported scheme \"ftp\"");
}

}  // namespace
}  // namespace quorvel::http
