/*
 * Feeds server-sent event text to EventStreamParser in pieces of several sizes and compares the
 * events its callback receives with the expected ones. Data enters through feed, which hands over
 * an event once its blank line arrives; finish then delivers a last event that lacks one, while
 * abandon drops it. The outcome must not depend on where the pieces are cut. Once a stream is
 * unreadable, feed answers false and fault tells the reason.
 */
#include "src/proxy/event_stream.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::proxy {
namespace {

struct Parsed {
  std::vector<std::string> events;
  // Stays true only if every feed call returned true.
  bool readable = true;
};

// Feeds `stream` in pieces of `piece` bytes, then ends it.
Parsed parse(const std::string& stream, std::size_t piece) {
  Parsed parsed;
  EventStreamParser parser(
      [&](std::span<char> data) { parsed.events.emplace_back(data.begin(), data.end()); });
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    // feed stands left of && so that it runs even after an earlier piece failed; the other way
    // round, short-circuiting would stop the feeding. substr shortens the last piece to what is
    // left.
    parsed.readable = parser.feed(std::string_view(stream).substr(at, piece)) && parsed.readable;
  }
  // Without this call the unfinished last events, such as "b" in "data: a\n\ndata: b", would not
  // be delivered.
  parser.finish();
  return parsed;
}

TEST(EventStream, LineRules) {
  using Events = std::vector<std::string>;
  // One space after the colon belongs to the syntax and any further one to the data. Data lines of
  // one event are joined by a line feed, and an event whose data stays empty is not delivered.
  struct {
    const char* name;
    std::string stream;
    Events events;
  } cases[] = {
      {"typed event, one space", "event: message\ndata: {\"a\":1}\n\n", {"{\"a\":1}"}},
      {"no space", "data:{\"a\":1}\n\n", {"{\"a\":1}"}},
      {"two spaces keep one", "data:  x\n\n", {" x"}},
      {"two data lines", "data: a\ndata: b\n\n", {"a\nb"}},
      {"CRLF endings", "data: a\r\ndata: b\r\n\r\n", {"a\nb"}},
      {"lone CR does not end a line", "data: a\rb\n\n", {"a\rb"}},
      {"comments, id, retry ignored", ": hi\nid: 7\nretry: 10\ndata: x\n\n", {"x"}},
      {"comment between data lines", "data: a\n: keep-alive\ndata: b\n\n", {"a\nb"}},
      {"other fields between data lines",
       "data: a\nevent: m\nid: 1\nfoo: x\nretry: 5\ndata: b\n\n",
       {"a\nb"}},
      {"field names are exact", "Data: x\ndata x\ndata\n\n", {}},
      {"only an empty data line", "data:\n\n", {}},
      {"empty values at the start add nothing", "data:\ndata: x\n\n", {"x"}},
      {"empty value later adds a line feed", "data: x\ndata:\n\n", {"x\n"}},
      {"unfinished last event", "data: a\n\ndata: b", {"a", "b"}},
      {"unfinished last event with line feed", "data: a\n\ndata: b\n", {"a", "b"}},
      {"several events", "data: 1\n\n\n\ndata: 2\n\n", {"1", "2"}},
      {"unicode passes through", "data: \xE2\x9C\x93\n\n", {"\xE2\x9C\x93"}},
  };
  for (const auto& c : cases) {
    // Single bytes put a cut at every position, even between CR and LF; 4096 exceeds each stream
    // here, so everything arrives in one call.
    for (std::size_t piece : {1u, 2u, 5u, 4096u}) {
      const Parsed parsed = parse(c.stream, piece);
      EXPECT_EQ(parsed.events, c.events) << c.name << " in pieces of " << piece;
      EXPECT_TRUE(parsed.readable) << c.name;
    }
  }
}

// A stream that becomes unreadable (a line not UTF-8, a line or event past the
// limit) stops there, and the event it was collecting is dropped, not
// delivered cut.
TEST(EventStream, AFaultStopsTheStreamAndDropsTheUnfinishedEvent) {
  using Fault = EventStreamParser::Fault;
  struct {
    const char* name;
    std::string stream;
    // Counts the whole line, field name included: "data: 12345678" is 6 + 8 = 14 bytes and just
    // fits, ": 0123456789abcd" is 16 and does not. It also bounds the joined data: 7 + 1 + 8 = 16
    // bytes is too much for 14, although both lines fit on their own.
    std::size_t limit;
    std::vector<std::string> events;
    Fault fault;
  } cases[] = {
      {"not UTF-8",
       "data: a\n\ndata: b\ndata: \xFF\ndata: c\n\ndata: d\n\n",
       64,
       {"a"},
       Fault::not_utf8},
      {"line and event at the limit",
       "data: 12345678\n\ndata: x\n\n",
       14,
       {"12345678", "x"},
       Fault::none},
      {"event past the limit",
       "data: a\n\ndata: 1234567\ndata: 12345678\n\ndata: x\n\n",
       14,
       {"a"},
       Fault::too_large},
      {"line past the limit, ignored field",
       "data: a\n\n: 0123456789abcd\n\ndata: x\n\n",
       14,
       {"a"},
       Fault::too_large},
      {"unfinished line past the limit", "data: a\n\ndata: 123456789", 14, {"a"}, Fault::too_large},
  };
  for (const auto& c : cases) {
    for (std::size_t piece : {1u, 3u, 4096u}) {
      std::vector<std::string> events;
      EventStreamParser parser(
          [&](std::span<char> data) { events.emplace_back(data.begin(), data.end()); }, c.limit);
      bool readable = true;
      for (std::size_t at = 0; at < c.stream.size(); at += piece) {
        // Feeding goes on after a fault, which shows that later events, such as "x" behind an
        // oversized line, are no longer delivered.
        readable = parser.feed(std::string_view(c.stream).substr(at, piece)) && readable;
      }
      // After a fault, finish must not deliver the event that was being collected, unlike at the
      // end of a readable stream.
      parser.finish();
      EXPECT_EQ(events, c.events) << c.name << " in pieces of " << piece;
      EXPECT_EQ(parser.fault(), c.fault) << c.name;
      // What feed returned and what fault reports must agree at every piece size.
      EXPECT_EQ(readable, c.fault == Fault::none) << c.name;
    }
  }
}

TEST(EventStream, AStreamThatBreaksOffDropsTheUnfinishedEvent) {
  std::vector<std::string> events;
  EventStreamParser parser(
      [&](std::span<char> data) { events.emplace_back(data.begin(), data.end()); });
  ASSERT_TRUE(parser.feed("data: whole\n\ndata: {\"cut\":"));
  // finish would deliver the pending data here, and the receiver would get JSON cut off in the
  // middle.
  parser.abandon();
  EXPECT_EQ(events, std::vector<std::string>{"whole"});
}

TEST(EventStream, EventsAreDispatchedAsTheirBlankLineArrives) {
  std::vector<std::string> events;
  EventStreamParser parser(
      [&](std::span<char> data) { events.emplace_back(data.begin(), data.end()); });
  ASSERT_TRUE(parser.feed("data: first\n"));
  // The data line is complete, but another could still follow, so the event has to wait for its
  // blank line.
  EXPECT_TRUE(events.empty());
  ASSERT_TRUE(parser.feed("\ndata: sec"));
  // "data: sec" is held over until the next call completes it to "data: second".
  EXPECT_EQ(events, std::vector<std::string>{"first"});
  ASSERT_TRUE(parser.feed("ond\n\n"));
  EXPECT_EQ(events, (std::vector<std::string>{"first", "second"}));
}

// The older HTTP+SSE transport tells its endpoint from its messages by the
// event type; "message" is the type of an event that names none.
TEST(EventStream, ATypedParserHandsOnEachEventsType) {
  using Typed = std::vector<std::pair<std::string, std::string>>;
  // A type lasts until the next blank line, even when that event had no data and was not
  // delivered, so it cannot leak into the following one.
  struct {
    const char* name;
    std::string stream;
    Typed events;
  } cases[] = {
      {"endpoint then message",
       "event: endpoint\ndata: /messages?sessionId=1\n\nevent: message\ndata: {}\n\n",
       {{"endpoint", "/messages?sessionId=1"}, {"message", "{}"}}},
      {"no type is message", "data: x\n\n", {{"message", "x"}}},
      {"no space after the colon", "event:endpoint\ndata:/e\n\n", {{"endpoint", "/e"}}},
      {"the type ends with its event",
       "event: endpoint\ndata: /e\n\ndata: m\n\n",
       {{"endpoint", "/e"}, {"message", "m"}}},
      {"an event without data takes its type along",
       "event: endpoint\n\ndata: m\n\n",
       {{"message", "m"}}},
      {"the last type line counts",
       "event: a\nevent: endpoint\ndata: /e\n\n",
       {{"endpoint", "/e"}}},
      {"field names are exact", "Event: endpoint\nevent endpoint\ndata: m\n\n", {{"message", "m"}}},
      {"CRLF endings", "event: endpoint\r\ndata: /e\r\n\r\n", {{"endpoint", "/e"}}},
      {"unfinished last event keeps its type", "event: endpoint\ndata: /e", {{"endpoint", "/e"}}},
  };
  for (const auto& c : cases) {
    for (std::size_t piece : {1u, 3u, 4096u}) {
      Typed events;
      // A callback with two parameters also receives the type. Both arguments are views, so they
      // are copied into strings to be compared after the parsing.
      EventStreamParser parser([&](std::string_view type, std::span<char> data) {
        events.emplace_back(std::string(type), std::string(data.begin(), data.end()));
      });
      for (std::size_t at = 0; at < c.stream.size(); at += piece) {
        EXPECT_TRUE(parser.feed(std::string_view(c.stream).substr(at, piece))) << c.name;
      }
      // The last case has no blank line, so its event and type arrive only through this call.
      parser.finish();
      EXPECT_EQ(events, c.events) << c.name << " in pieces of " << piece;
    }
  }
}

}  // namespace
}  // namespace quorvel::proxy
