// The adapter every reader goes through: the events it hands on, and where a
// reader's refusal is placed.
#include "core/json/event_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::json {
namespace {

// Writes every event as a word and refuses the event numbered `refuse_at`.
class RecordingReader : public EventReader {
 public:
  // The default -1 refuses nothing, because the index compared in note() is never below 0.
  explicit RecordingReader(int refuse_at = -1) : refuse_at_(refuse_at) {}

  Status scalar(Scalar& value) override {
    switch (value.kind) {
      case Scalar::Kind::null:
        return note("null");
      case Scalar::Kind::boolean:
        return note(value.boolean ? "true" : "false");
      case Scalar::Kind::integer:
        return note("int:" + std::to_string(value.integer));
      case Scalar::Kind::unsigned_integer:
        return note("uint:" + std::to_string(value.unsigned_integer));
      case Scalar::Kind::floating:
        // Uses the number's source text, not a converted value, so 2.50 keeps its trailing zero.
        return note("float:" + value.text);
      case Scalar::Kind::string:
        return note("str:" + value.text);
    }
    return note("?");
  }
  Status open(Container c) override { return note(c == Container::object ? "{" : "["); }
  Status key(std::string& name) override { return note("key:" + name); }
  Status close(Container c) override { return note(c == Container::object ? "}" : "]"); }

  std::vector<std::string> events;

 private:
  // Records the event before deciding on it, so a refused event is also in the list. Indexes count
  // from 0: with refuse_at_ 1, the second event makes the size 2, and 2 - 1 matches.
  Status note(std::string event) {
    events.push_back(std::move(event));
    if (static_cast<int>(events.size()) - 1 == refuse_at_) return fail("refused");
    return Ok{};
  }
  int refuse_at_;
};

TEST(EventReader, HandsOnEveryEventInDocumentOrder) {
  RecordingReader reader;
  const auto error = read_events(
      R"( {"a":[null,true,false,-3,18446744073709551615,2.50,"\u00e9"],"b":{}} )", reader);
  ASSERT_FALSE(error) << error->description;
  const std::vector<std::string> expected = {"{",          "key:a",
                                             "[",          "null",
                                             "true",       "false",
                                             "int:-3",     "uint:18446744073709551615",
                                             "float:2.50", "str:\xC3\xA9",
                                             "]",          "key:b",
                                             "{",          "}",
                                             "}"};
  EXPECT_EQ(reader.events, expected);
}

TEST(EventReader, RefusalsArePlacedWhereTheEventEnded) {
  // The expected column is that of the event's last byte, not of the next token. In "[12345 ]"
  // event 1 is the number, whose final digit is byte 6, and the space after it does not count. In
  // "[[]]" event 2 is the inner close, at byte 3.
  struct {
    std::string text;
    int refuse_at;
    std::string where;
  } cases[] = {
      {"[12345 ]", 1, "refused at line 1 column 6"},
      {"[1.5e3]", 1, "refused at line 1 column 6"},
      {"[\"ab\" ]", 1, "refused at line 1 column 5"},
      {"\n {\"k\" : 1}", 1, "refused at line 2 column 5"},
      {" [ ]", 0, "refused at line 1 column 2"},
      {"[[]]", 2, "refused at line 1 column 3"},
  };
  for (const auto& c : cases) {
    RecordingReader reader(c.refuse_at);
    const auto error = read_events(c.text, reader);
    ASSERT_TRUE(error) << c.text;
    EXPECT_EQ(error->describe(c.text), c.where) << c.text;
    // Events 0 to refuse_at were recorded and none after, which shows that reading stops at the
    // refusal.
    EXPECT_EQ(static_cast<int>(reader.events.size()), c.refuse_at + 1) << c.text;
  }
}

TEST(EventReader, SyntaxErrorsAndNestingStopTheReader) {
  // Syntax errors point at the offending token. The nesting row has one bracket more than
  // kMaxDepth allows, and the error falls on that bracket, column 128.
  struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"[1,]",
       "syntax error while parsing value - unexpected ']'; expected '[', '{', or a literal "
       "at line 1 column 4"},
      {"{} {}",
       "syntax error while parsing value - unexpected '{'; expected end of input at line "
       "1 column 4"},
      {std::string(kMaxDepth + 1, '['), "recursion limit exceeded at line 1 column 128"},
  };
  for (const auto& c : cases) {
    // This reader refuses nothing, so an error can only come from the parsing itself.
    RecordingReader reader;
    const auto error = read_events(c.text, reader);
    ASSERT_TRUE(error) << c.text;
    EXPECT_EQ(error->describe(c.text), c.message) << c.text;
  }
}

TEST(EventReader, DescribesPositionsInBytesFromOne) {
  EXPECT_EQ(describe_at("ab\ncd", "x", 4), "x at line 2 column 1");
  // An offset past the end is held to the text's length, so 99 gives the same place as 2.
  EXPECT_EQ(describe_at("ab", "x", 99), "x at line 1 column 2");
}

}  // namespace
}  // namespace quorvel::json
