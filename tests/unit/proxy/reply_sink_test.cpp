// The sink of an upstream answer: the verdict it gives, what it relays, and
// that a new session id is in place before any of the reply reaches the client.
#include "src/proxy/reply_sink.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/unit/support/proxy_fixture.h"

namespace quorvel::proxy {
namespace {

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

// What the sink made of the answer: "relayed", "not relayed", or "refused: "
// and the error, with the scopes a missing scope names.
std::string judgement(const ReplySink& sink) {
  if (const auto& refused = sink.refusal()) {
    std::string text = "refused: " + refused->text();
    if (refused->kind == ForwardError::Kind::insufficient_scope) {
      text += " requiring " + refused->message;
    }
    return sink.relayed() ? "relayed, yet " + text : text;
  }
  return sink.relayed() ? "relayed" : "not relayed";
}

TEST(ReplySink, VerdictsAndWhatIsRelayed) {
  struct {
    const char* name;
    Accept accept;
    int status;
    const char* content_type;
    std::string body;
    std::string judged;
    Lines relayed;
    const char* challenge = "";  // WWW-Authenticate, when not empty
  } cases[] = {
      {"JSON reply",
       Accept::event_stream_or_json,
       200,
       "application/json",
       " {\"id\":1} \n",
       "relayed",
       {"{\"id\":1}"}},
      {"event stream",
       Accept::event_stream_or_json,
       200,
       "text/event-stream; charset=utf-8",
       "data: 1\n\ndata: 2",
       "relayed",
       {"1", "2"}},
      {"accepted without a body", Accept::event_stream_or_json, 202, "", "", "not relayed", {}},
      {"text", Accept::event_stream_or_json, 200, "text/plain", "hi", "not relayed", {}},
      {"JSON on the stream's GET",
       Accept::event_stream_only,
       200,
       "application/json",
       "{}",
       "not relayed",
       {}},
      {"401",
       Accept::event_stream_or_json,
       401,
       "application/json",
       "{\"id\":1}",
       "refused: unauthorized (HTTP 401)",
       {}},
      {"500",
       Accept::event_stream_or_json,
       500,
       "application/json",
       "{\"id\":1}",
       "refused: upstream HTTP 500: {\"id\":1}",
       {}},
      // A 403 is a missing scope only when its challenge names the scopes:
      // the message is then tried again with a token that has them. Any
      // other 403 is an error status like the rest.
      {"403 for a missing scope",
       Accept::event_stream_or_json,
       403,
       "text/plain",
       "denied",
       "refused: insufficient scope (HTTP 403) requiring files:read files:write",
       {},
       R"(Bearer error="insufficient_scope", scope="files:read files:write")"},
      {"403 for another reason",
       Accept::event_stream_or_json,
       403,
       "text/plain",
       "denied",
       "refused: upstream HTTP 403: denied",
       {},
       R"(Bearer error="invalid_token")"},
      {"403 without a challenge",
       Accept::event_stream_or_json,
       403,
       "text/plain",
       "denied",
       "refused: upstream HTTP 403: denied",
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
    if (*c.challenge != '\0') headers.push_back({"WWW-Authenticate", c.challenge});
    if (sink.on_head(head(c.status, headers)) && !c.body.empty()) (void)sink.on_body(c.body);
    sink.on_end(std::nullopt);
    EXPECT_EQ(judgement(sink), c.judged);
    EXPECT_EQ(fixture.output_lines(), c.relayed);
  }
}

// A JSON body that is not relayed says why: bytes that are not UTF-8 anywhere,
// in a string, between tokens or in the white space around the value, before
// any complaint about the JSON itself.
TEST(ReplySink, AJsonReplyNotRelayedSaysWhetherItWasNotUtf8OrNotJson) {
  const std::string not_utf8 = "upstream reply is not valid UTF-8";
  const struct {
    std::string body;
    std::string fault;  // empty: relayed
  } cases[] = {
      {" {\"id\":1} \xFF", not_utf8},
      {"\xC0\x80{\"id\":1}", not_utf8},                               // overlong NUL
      {"{\"id\":\"\xED\xA0\x80\"}", not_utf8},                        // a surrogate
      {"{\"id\":\"\xF4\x90\x80\x80\"}", not_utf8},                    // past U+10FFFF
      {"{\"id\":1} \xE2\x80", not_utf8},                              // cut off at the end
      {"{\"id\":\"\xE2\x82\"}", not_utf8},                            // cut off before a quote
      {"{\"id\" \xFF:1}", not_utf8},                                  // between tokens
      {"{\"id\":1 \xFF", not_utf8},                                   // and not JSON either
      {"\xE2\x80\xA8{\"id\":\"\xF0\x9F\x98\x80\"}\xE3\x80\x80", ""},  // white space U+2028, U+3000
      {"{\"id\":1", "upstream reply is not JSON: "},
      {"{\"id\":1}}", "upstream reply is not JSON: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    testing::ProxyFixture fixture;
    auto shared = fixture.shared("http://127.0.0.1:9/mcp");
    const MessageFacts notification = client_message(/*is_initialize=*/false);
    Outgoing message(notification);
    ReplySink sink(*shared, Accept::event_stream_or_json, &message);
    ASSERT_TRUE(sink.on_head(head(200, {{"Content-Type", "application/json"}})));
    ASSERT_TRUE(sink.on_body(c.body));
    sink.on_end(std::nullopt);
    if (c.fault.empty()) {
      EXPECT_FALSE(sink.fault()) << *sink.fault();
      EXPECT_EQ(fixture.output_lines().size(), 1u);
      continue;
    }
    ASSERT_TRUE(sink.fault());
    EXPECT_TRUE(sink.fault()->starts_with(c.fault)) << *sink.fault();
    if (c.fault == not_utf8) {
      EXPECT_EQ(*sink.fault(), not_utf8);
    }
    EXPECT_TRUE(fixture.output_lines().empty());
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
  EXPECT_EQ(judgement(sink), "refused: upstream HTTP 503: " + std::string(kErrorExcerptChars, 'x'));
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

// A 2026-07-28 request refused with a 4xx: the server's JSON-RPC error for
// that very request reaches the client as written; anything else keeps the
// bridge's own error reply, as for every other request.
TEST(ReplySink, ARefusedModernRequestGetsTheServersOwnError) {
  const std::string mismatch =
      R"({"jsonrpc":"2.0","id":5,"error":{"code":-32020,"message":"Header mismatch"}})";
  struct {
    const char* name;
    int status;
    bool modern;
    std::string body;
    Lines relayed;
  } cases[] = {
      {"400 with its id", 400, true, mismatch, {mismatch}},
      {"pretty-printed, one line",
       400,
       true,
       "{\n \"id\": 5,\r\n \"error\": {\"code\": -32022, \"data\": {\"supported\": "
       "[\"2026-07-28\"]}}}\n",
       {"{  \"id\": 5,   \"error\": {\"code\": -32022, \"data\": {\"supported\": "
        "[\"2026-07-28\"]}}}"}},
      {"404 unknown method",
       404,
       true,
       R"({"id":5,"error":{"code":-32601,"message":"Method not found"}})",
       {R"({"id":5,"error":{"code":-32601,"message":"Method not found"}})"}},
      {"the same body for a 2025 request", 400, false, mismatch, {}},
      {"a null id", 400, true, R"({"id":null,"error":{"code":-32600,"message":"x"}})", {}},
      {"another id", 400, true, R"({"id":"5","error":{"code":-32600,"message":"x"}})", {}},
      {"a result", 400, true, R"({"id":5,"result":{}})", {}},
      // A reader that keeps the first of two members sees another id.
      {"two ids, ours last",
       400,
       true,
       R"({"id":7,"error":{"code":-32600,"message":"x"},"id":5})",
       {}},
      {"two ids, one escaped",
       400,
       true,
       R"({"id":7,"id":5,"error":{"code":-32600,"message":"x"}})",
       {}},
      {"the same id twice",
       400,
       true,
       R"({"id":5,"id":5,"error":{"code":-32600,"message":"x"}})",
       {}},
      {"an id in the error only",
       400,
       true,
       R"({"id":5,"error":{"code":-32600,"message":"x","data":{"id":7}}})",
       {R"({"id":5,"error":{"code":-32600,"message":"x","data":{"id":7}}})"}},
      {"not JSON", 400, true, "Bad Request", {}},
      {"a server error", 500, true, mismatch, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ProxyFixture fixture;
    auto shared = fixture.shared("http://127.0.0.1:9/mcp");
    MessageFacts request = client_message(/*is_initialize=*/false);
    request.id = 5;
    if (c.modern) {
      request.modern = std::make_shared<ModernMessage>(
          ModernMessage{"2026-07-28", "tools/call", json::Value::object()});
    }
    Outgoing message(request);
    ReplySink sink(*shared, Accept::event_stream_or_json, &message);
    ASSERT_TRUE(sink.on_head(head(c.status, {{"Content-Type", "application/json"}})));
    (void)sink.on_body(c.body);
    sink.on_end(std::nullopt);
    // Refused with the server's words quoted, unless they were relayed.
    EXPECT_EQ(judgement(sink), c.relayed.empty() ? "refused: upstream HTTP " +
                                                       std::to_string(c.status) + ": " + c.body
                                                 : "relayed");
    EXPECT_EQ(fixture.output_lines(), c.relayed);
    EXPECT_EQ(message.answered, !c.relayed.empty());
  }
}

// Once the client cancels a request, nothing more is written for it and the
// answer is no longer read; a modern answer leaves the session as it was.
TEST(ReplySink, ACancelledRequestIsNoLongerRelayed) {
  testing::ProxyFixture fixture;
  auto shared = fixture.shared("http://127.0.0.1:9/mcp");
  MessageFacts request = client_message(/*is_initialize=*/false);
  request.id = "listen:1";
  request.modern = std::make_shared<ModernMessage>(
      ModernMessage{"2026-07-28", "subscriptions/listen", json::Value::object()});
  Outgoing message(request);
  message.cancel = shared->modern.in_flight.enter(*request.id);
  ReplySink sink(*shared, Accept::event_stream_or_json, &message);
  ASSERT_TRUE(
      sink.on_head(head(200, {{"Content-Type", "text/event-stream"}, {"Mcp-Session-Id", "s"}})));
  EXPECT_EQ(shared->session_id(), std::nullopt);
  ASSERT_TRUE(sink.on_body(": keep-alive\n\ndata: {\"method\":\"a\"}\n\n"));
  EXPECT_FALSE(shared->modern.in_flight.cancel(json::Value("listen:2")));
  EXPECT_FALSE(shared->modern.in_flight.cancel(json::Value(1)));
  EXPECT_TRUE(shared->modern.in_flight.cancel(json::Value("listen:1")));
  EXPECT_FALSE(sink.on_body("data: {\"method\":\"b\"}\n\n"));
  sink.on_end(std::nullopt);
  EXPECT_EQ(fixture.output_lines(), Lines{R"({"method":"a"})"});
  EXPECT_FALSE(message.unanswered());
  shared->modern.in_flight.leave(message.cancel);
  EXPECT_FALSE(shared->modern.in_flight.cancel(json::Value("listen:1")));
}

// A whole answer collected before the client cancelled is not written
// either: neither a JSON reply nor a 4xx error body that would otherwise be
// relayed reaches the client once it has let the request go.
TEST(ReplySink, AWholeAnswerCollectedBeforeTheCancelIsNotRelayed) {
  const struct {
    const char* name;
    int status;
    std::string body;
  } cases[] = {
      {"a JSON reply", 200, R"({"jsonrpc":"2.0","id":5,"result":{"content":[]}})"},
      {"an error body", 400, R"({"jsonrpc":"2.0","id":5,"error":{"code":-32020,"message":"m"}})"},
  };
  for (const auto& c : cases) {
    for (const bool cancelled : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (cancelled ? ", cancelled" : ""));
      testing::ProxyFixture fixture;
      auto shared = fixture.shared("http://127.0.0.1:9/mcp");
      MessageFacts request = client_message(/*is_initialize=*/false);
      request.id = 5;
      request.modern = std::make_shared<ModernMessage>(
          ModernMessage{"2026-07-28", "tools/call", json::Value::object()});
      Outgoing message(request);
      message.cancel = shared->modern.in_flight.enter(*request.id);
      ReplySink sink(*shared, Accept::event_stream_or_json, &message);
      ASSERT_TRUE(sink.on_head(head(c.status, {{"Content-Type", "application/json"}})));
      ASSERT_TRUE(sink.on_body(c.body));
      if (cancelled) {
        ASSERT_TRUE(shared->modern.in_flight.cancel(json::Value(5)));
      }
      sink.on_end(std::nullopt);
      // Without the cancel the same answer is relayed: the case shows the
      // cancel, not the body, decides.
      EXPECT_EQ(fixture.output_lines(), cancelled ? Lines{} : Lines{c.body});
      EXPECT_EQ(message.answered, !cancelled);
      shared->modern.in_flight.leave(message.cancel);
    }
  }
}

}  // namespace
}  // namespace quorvel::proxy
