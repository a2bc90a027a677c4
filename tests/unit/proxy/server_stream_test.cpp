// The server stream's loop against a scripted server, with short pauses: how
// often it opens the stream, when it gives up, and that it pauses between
// attempts.
#include "src/proxy/server_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "src/auth/auth_session.h"
#include "tests/unit/http/test_server.h"
#include "tests/unit/support/no_session_bus.h"
#include "tests/unit/support/proxy_fixture.h"

namespace quorvel::proxy {
namespace {

using Clock = std::chrono::steady_clock;
using http::testing::Connection;
using http::testing::ScriptedServer;

constexpr StreamPauses kShortPauses{std::chrono::milliseconds(40), std::chrono::milliseconds(20)};

const std::string kEventStreamHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: ";

// An event stream that delivers one event, then ends.
std::string one_event(const std::string& data) {
  const std::string body = "data: " + data + "\n\n";
  return kEventStreamHead + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string answer(int status, const std::string& content_type = "") {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: 6\r\n";
  if (!content_type.empty()) head += "Content-Type: " + content_type + "\r\n";
  return head + "\r\ndata: \n";
}

// What the server does with the n-th GET: answer with these bytes, or close
// the connection without any answer (empty).
struct Scenario {
  const char* name;
  std::vector<std::string> answers;  // the last one answers every later GET
  std::size_t gets;                  // GETs made before the loop gives up
  std::vector<std::string> relayed;  // lines written to standard output
};

TEST(ServerStream, WhenTheStreamIsReopenedAndWhenItIsGivenUp) {
  const std::string none;  // no HTTP response at all
  const Scenario scenarios[] = {
      {"405", {answer(405)}, 1, {}},
      {"401", {answer(401)}, 1, {}},
      {"500", {answer(500, "text/event-stream")}, 1, {}},
      {"200 as JSON", {answer(200, "application/json")}, 1, {}},
      {"200 without a Content-Type", {answer(200)}, 1, {}},
      {"event stream in capitals", {answer(200, "Text/Event-Stream")}, 1, {}},
      {"no HTTP response", {none}, kStreamMaxConnectFailures, {}},
      {"streams that end are reopened",
       {one_event("1"), one_event("2"), answer(405)},
       3,
       {"1", "2"}},
      {"a stream between failed connections starts the count again",
       {none, none, one_event("3"), none, none, none},
       6,
       {"3"}},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    testing::ProxyFixture fixture(kShortPauses);
    fixture.store_token("tok");
    ScriptedServer server([&](Connection& connection, int index) {
      if (connection.read_request().empty()) return;
      const std::string& bytes = s.answers[std::min<std::size_t>(index, s.answers.size() - 1)];
      if (!bytes.empty()) connection.write(bytes);
    });
    run_server_stream(fixture.shared(server.url("/mcp")));
    const std::vector<std::string> requests = server.requests();
    EXPECT_EQ(requests.size(), s.gets);
    for (const std::string& request : requests) {
      EXPECT_TRUE(request.starts_with("GET /mcp HTTP/1.1\r\n")) << request;
      EXPECT_NE(request.find("\r\nAuthorization: Bearer tok\r\n"), std::string::npos) << request;
    }
    EXPECT_EQ(fixture.output_lines(), s.relayed);
  }
}

TEST(ServerStream, WithoutATokenNoStreamIsOpened) {
  testing::ProxyFixture fixture(kShortPauses);
  ScriptedServer server(ScriptedServer::answering({answer(405)}));
  run_server_stream(fixture.shared(server.url("/mcp")));
  EXPECT_TRUE(server.requests().empty());
}

TEST(ServerStream, PausesBeforeEveryNewAttempt) {
  const StreamPauses pauses{std::chrono::milliseconds(300), std::chrono::milliseconds(200)};
  testing::ProxyFixture fixture(pauses);
  fixture.store_token("tok");
  std::mutex lock;
  std::vector<Clock::time_point> arrivals;
  // Two streams that end at once, two connections without an answer, then 405.
  const std::vector<std::string> answers = {one_event("a"), one_event("b"), "", "", answer(405)};
  ScriptedServer server([&](Connection& connection, int index) {
    if (connection.read_request().empty()) return;
    {
      std::lock_guard guard(lock);
      arrivals.push_back(Clock::now());
    }
    if (!answers[index].empty()) connection.write(answers[index]);
  });
  run_server_stream(fixture.shared(server.url("/mcp")));
  ASSERT_EQ(arrivals.size(), answers.size());
  // Each gap is at least the pause that follows what the previous GET got.
  const std::chrono::milliseconds expected[] = {pauses.reopen, pauses.reopen, pauses.connect_retry,
                                                pauses.connect_retry};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_GE(arrivals[i + 1] - arrivals[i], expected[i]) << "before GET " << i + 2;
  }
}

}  // namespace
}  // namespace quorvel::proxy
