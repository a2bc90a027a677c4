// A thread's requests share one libcurl handle, reset between them: nothing of
// one request may reach the next, every request still has a connection of its
// own, and a request made while another is in progress on the same thread (a
// sink asking for something) gets a handle of its own.
#include <gtest/gtest.h>

#include <string>

#include "core/http/client.h"
#include "core/http/exchange.h"
#include "tests/unit/http/test_server.h"
#include "tests/unit/http/test_sink.h"

namespace quorvel::http {
namespace {

using testing::closed_port;
using testing::head_of;
using testing::kOk;
using testing::RecordingSink;
using testing::ScriptedServer;

TEST(ClientReuse, NothingOfOneRequestReachesTheNext) {
  ScriptedServer server(ScriptedServer::answering({kOk}));
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port());
  const std::string agent = "User-Agent: " + std::string(user_agent());
  const Client client;
  struct Step {
    Request request;
    std::string sent;
  };
  const Step steps[] = {
      {{"HEAD", server.url("/a"), {{"X-First", "1"}}, std::nullopt, std::chrono::seconds(5)},
       head_of({"HEAD /a HTTP/1.1", host, agent, "Accept: */*", "Accept-Encoding: gzip",
                "X-First: 1"})},
      {{"PUT", server.url("/b"), {{"Accept", "text/plain"}}, "xyz", std::nullopt},
       head_of({"PUT /b HTTP/1.1", host, agent, "Accept-Encoding: gzip", "Accept: text/plain",
                "Content-Length: 3"}) +
           "xyz"},
      {{"GET", "http://127.0.0.1:" + std::to_string(closed_port()) + "/", {}, {}, {}}, ""},
      {{"GET", server.url("/c"), {}, std::nullopt, std::nullopt},
       head_of({"GET /c HTTP/1.1", host, agent, "Accept: */*", "Accept-Encoding: gzip"})},
  };
  std::size_t answered = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.request.method + " " + step.request.url);
    const Result<Response> response = client.fetch(step.request);
    if (step.sent.empty()) {
      ASSERT_FALSE(response.ok());
      EXPECT_TRUE(response.error().starts_with(step.request.url + ": connect: "))
          << response.error();
      continue;
    }
    ASSERT_TRUE(response.ok()) << response.error();
    // The scripted server reads one request per connection: a second request
    // on a kept connection would never be answered.
    ASSERT_EQ(server.requests().size(), ++answered);
    EXPECT_EQ(server.requests().back(), step.sent);
  }
}

// A sink that makes a request of its own when the head of its response comes.
class AskingSink : public RecordingSink {
 public:
  AskingSink(const Client& client, std::string url) : client_(client), url_(std::move(url)) {}
  bool on_head(const ResponseHead& head) override {
    Request request;
    request.url = url_;
    inner = client_.fetch(request);
    return RecordingSink::on_head(head);
  }
  Result<Response> inner = fail("not asked");

 private:
  const Client& client_;
  std::string url_;
};

TEST(ClientReuse, RequestMadeDuringAnotherHasAHandleOfItsOwn) {
  ScriptedServer outer(
      ScriptedServer::answering({"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nouter"}));
  ScriptedServer inner(
      ScriptedServer::answering({"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\ninner"}));
  const Client client;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    AskingSink sink(client, inner.url("/inner"));
    Request request;
    request.url = outer.url("/outer");
    const Result<StreamEnd> end = client.stream(request, sink);
    ASSERT_TRUE(end.ok()) << end.error();
    EXPECT_EQ(sink.body(), "outer");
    ASSERT_TRUE(sink.inner.ok()) << sink.inner.error();
    EXPECT_EQ(*sink.inner->body, "inner");
  }
}

}  // namespace
}  // namespace quorvel::http
