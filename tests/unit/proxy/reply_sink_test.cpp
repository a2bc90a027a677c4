// The sink of an upstream answer: the verdict it gives, what it relays, and
// that a new session id is in place before any of the reply reaches the client.
#include "src/proxy/reply_sink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/support/proxy_fixture.h"

namespace quorvel::proxy {
namespace {

using Verdict = ReplySink::Verdict;
using Accept = ReplySink::Accept;
using Lines = std::vector<std::string>;

// A client notification, the message whose answers these tests relay.
MessageFacts client_message(bool is_initialize) {
  MessageFacts facts;
  facts.has_method = true;
  facts.is_initialize = is_initialize;
  return facts;
}

http::ResponseHead head(int status, std::vector<http::Header> headers) {
  http::ResponseHead result;
  result.status = status;
  result.headers = std::move(headers);
  return result;
}

TEST(ReplySink, VerdictsAndWhatIsRelayed) {
  struct {
    const char* name;
    Accept accept;
    int status;
    const char* content_type;
    std::string body;
    Verdict verdict;
    Lines relayed;
  } cases[] = {
      {"JSON reply",
       Accept::event_stream_or_json,
       200,
       "application/json",
       " {\"id\":1} \n",
       Verdict::relayed,
       {"{\"id\":1}"}},
      {"event stream",
       Accept::event_stream_or_json,
       200,
       "text/event-stream; charset=utf-8",
       "data: 1\n\ndata: 2",
       Verdict::relayed,
       {"1", "2"}},
      {"accepted without a body",
       Accept::event_stream_or_json,
       202,
       "",
       "",
       Verdict::not_relayed,
       {}},
      {"text", Accept::event_stream_or_json, 200, "text/plain", "hi", Verdict::not_relayed, {}},
      {"JSON on the stream's GET",
       Accept::event_stream_only,
       200,
       "application/json",
       "{}",
       Verdict::not_relayed,
       {}},
      {"401",
       Accept::event_stream_or_json,
       401,
       "application/json",
       "{\"id\":1}",
       Verdict::unauthorized,
       {}},
      {"500",
       Accept::event_stream_or_json,
       500,
       "application/json",
       "{\"id\":1}",
       Verdict::error_status,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ProxyFixture fixture;
    auto shared = fixture.shared("http://127.0.0.1:9/mcp");
    const MessageFacts notification = client_message(/*is_initialize=*/false);
    Outgoing message(notification);
    ReplySink sink(*shared, c.accept, &message);
    std::vector<http::Header> headers;
    if (*c.content_type != '\0') headers.push_back({"Content-Type", c.content_type});
    if (sink.on_head(head(c.status, headers)) && !c.body.empty()) (void)sink.on_body(c.body);
    sink.on_end(std::nullopt);
    EXPECT_EQ(sink.verdict(), c.verdict);
    EXPECT_EQ(fixture.output_lines(), c.relayed);
  }
}

TEST(ReplySink, ErrorMessageQuotesTheStartOfTheBody) {
  testing::ProxyFixture fixture;
  auto shared = fixture.shared("http://127.0.0.1:9/mcp");
  const MessageFacts notification = client_message(/*is_initialize=*/false);
  Outgoing message(notification);
  ReplySink sink(*shared, Accept::event_stream_or_json, &message);
  ASSERT_TRUE(sink.on_head(head(503, {{"Content-Type", "text/plain"}})));
  ASSERT_TRUE(sink.on_body(std::string(kErrorExcerptChars, 'x') + "tail \xFF"));
  sink.on_end(std::nullopt);
  EXPECT_EQ(sink.verdict(), Verdict::error_status);
  EXPECT_EQ(sink.error_message(), "upstream HTTP 503: " + std::string(kErrorExcerptChars, 'x'));
}

// The client may send its next message the moment it sees the reply; that
// message must already carry the session the reply belongs to.
TEST(ReplySink, TheSessionIdIsStoredBeforeAnyOfTheReplyIsRelayed) {
  for (const char* type : {"application/json", "text/event-stream"}) {
    SCOPED_TRACE(type);
    testing::ProxyFixture fixture;
    auto shared = fixture.shared("http://127.0.0.1:9/mcp");
    const MessageFacts initialize = client_message(/*is_initialize=*/true);
    Outgoing message(initialize);
    ReplySink sink(*shared, Accept::event_stream_or_json, &message);
    ASSERT_TRUE(sink.on_head(head(200, {{"Content-Type", type}, {"Mcp-Session-Id", "s-1"}})));
    EXPECT_EQ(shared->session_id(), "s-1");
    const std::string reply = R"({"id":0,"result":{"protocolVersion":"2025-06-18"}})";
    ASSERT_TRUE(
        sink.on_body(std::string(type) == "application/json" ? reply : "data: " + reply + "\n\n"));
    sink.on_end(std::nullopt);
    EXPECT_EQ(fixture.output_lines(), Lines{reply});
    EXPECT_EQ(shared->protocol_version(), "2025-06-18");
  }
}

TEST(ReplySink, OnlyAPostsAnswerAssignsTheSession) {
  testing::ProxyFixture fixture;
  auto shared = fixture.shared("http://127.0.0.1:9/mcp");
  shared->set_session_id("kept");
  ReplySink sink(*shared, Accept::event_stream_only, /*message=*/nullptr);
  ASSERT_TRUE(
      sink.on_head(head(200, {{"Content-Type", "text/event-stream"}, {"Mcp-Session-Id", "new"}})));
  EXPECT_EQ(shared->session_id(), "kept");
}

}  // namespace
}  // namespace quorvel::proxy
