// What the bridge reads of a client line without building it: whether it is
// one valid JSON value (the reason when not), its id and whether its method is
// "initialize". Every case is checked twice, once through the copy-free scan
// and once with a member the scan cannot vouch for (a number that underflows),
// which sends it through the event reader: both must agree with each other and
// with the whole line built as a value.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json/reader.h"
#include "core/json/writer.h"
#include "src/proxy/message.h"
#include "src/proxy/message_facts.h"
#include "tests/unit/support/printers.h"

namespace quorvel::proxy {
namespace {

// `line`, an object, with one more member the scan refuses to vouch for.
std::string through_events(const std::string& line) {
  const auto close = line.rfind('}');
  return line.substr(0, close) + ",\"pad\":1e-400" + line.substr(close);
}

TEST(MessageFacts, MalformedLinesGiveTheReadersPositionedReason) {
  struct Case {
    std::string line;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {R"({"id":1,})",
       "syntax error while parsing object key - unexpected '}'; expected string literal at "
       "line 1 column 9"},
      {R"({"id":1)",
       "syntax error while parsing object - unexpected end of input; expected '}' at line 1 "
       "column 7"},
      {R"({"id":1}})",
       "syntax error while parsing value - unexpected '}'; expected end of input at line 1 "
       "column 9"},
      {R"({"method":"x" "id":1})",
       "syntax error while parsing object - unexpected string literal; expected '}' at line 1 "
       "column 18"},
      {R"({"id":01})",
       "syntax error while parsing object - unexpected number literal; expected '}' at line 1 "
       "column 8"},
      {R"({"id":tru})",
       "syntax error while parsing value - invalid literal; last read: '\"id\":tru}' at line 1 "
       "column "
       "10"},
      {"{\"id\":\"a\x01\"}",
       "syntax error while parsing value - invalid string: control character U+0001 (SOH) must "
       "be escaped to \\u0001; last read: '\"a<U+0001>' at line 1 column 9"},
      {R"({"id":"\ud800"})",
       "syntax error while parsing value - invalid string: surrogate U+D800..U+DBFF must be "
       "followed by U+DC00..U+DFFF; last read: '\"\\ud800\"' at line 1 column 14"},
      {R"({"id":1e999})", "number overflow parsing '1e999' at line 1 column 11"},
      {"{\"id\":1,\n\"x\":}",
       "syntax error while parsing value - unexpected '}'; expected '[', '{', or a literal at "
       "line 2 column 5"},
      {std::string(128, '[') + std::string(128, ']'),
       "recursion limit exceeded at line 1 column 128"},
      {"\xEF\xBB\xBF{\"id\":1}",
       "syntax error while parsing value - a byte-order mark is not JSON white space at line 1 "
       "column 1"},
      {std::string("{\"id\":4}\0xyz", 12),
       "syntax error while parsing value - unexpected NUL byte; expected end of input at line 1 "
       "column 9"},
  };
  for (const auto& c : cases) {
    const auto read = read_message(c.line);
    ASSERT_FALSE(read) << c.line;
    EXPECT_EQ(read.error(), c.reason) << c.line;
    // The same words and place as the line built whole.
    EXPECT_EQ(read.error(), json::parse(c.line).error()) << c.line;
  }
}

TEST(MessageFacts, IdsOfEveryKindComeBackInTheErrorReplyAsTheyWere) {
  struct Case {
    std::string id;     // as written in the line
    std::string reply;  // its form in the error reply; empty: no reply
  };
  const std::vector<Case> cases = {
      {R"("a\"b\\c\u00e9\n/\/")", R"("a\"b\\cé\n//")"},
      {"\"é ✓ 😀\"", "\"é ✓ 😀\""},
      {"7", "7"},
      {"-3", "-3"},
      {"18446744073709551615", "18446744073709551615"},
      {"12345678901234567890123", "1.2345678901234568e+22"},
      {"2.50", "2.5"},
      {"1E2", "100.0"},
      {"-0", "0"},
      {"true", "true"},
      {"false", "false"},
      {R"({ "z" : [1, {"b":null, "a":2}], "a" : {} })", R"({"a":{},"z":[1,{"a":2,"b":null}]})"},
      {R"([1, "x", [], {}])", R"([1,"x",[],{}])"},
      {R"({"k":{"k":{"k":[[["deep", {"id": 9}]]]}}})",
       R"({"k":{"k":{"k":[[["deep",{"id":9}]]]}}})"},
      {"null", ""},
  };
  for (const auto& c : cases) {
    const std::string line = R"({"jsonrpc":"2.0","id":)" + c.id + R"(,"method":"tools/call"})";
    for (const std::string& text : {line, through_events(line)}) {
      const auto read = read_message(text);
      ASSERT_TRUE(read) << text << ": " << read.error();
      const auto reply = error_reply(read->id, "boom");
      if (c.reply.empty()) {
        EXPECT_EQ(reply, std::nullopt) << text;
        continue;
      }
      EXPECT_EQ(reply, R"({"error":{"code":-32000,"message":"quorvel-bridge: boom"},"id":)" +
                           c.reply + R"(,"jsonrpc":"2.0"})")
          << text;
      // As the line built whole would have it.
      EXPECT_EQ(reply, error_reply(json::parse(text)->at("id"), "boom")) << text;
    }
  }
}

TEST(MessageFacts, OnlyTheTopLevelMembersCountAndTheLaterOfTwoWins) {
  struct Case {
    std::string line;
    std::string id;  // the id written compactly; empty: none
    bool has_method;
    bool is_initialize;
  };
  const std::vector<Case> cases = {
      {R"({"id":1,"method":"initialize"})", "1", true, true},
      {R"({"method":"\u0069nitialize","id":1})", "1", true, true},
      {R"({"\u006dethod":"initialize","\u0069d":2})", "2", true, true},
      {R"({"params":{"method":"initialize","id":5},"method":"tools/list","id":1})", "1", true,
       false},
      {R"({"id":{"method":"initialize"}})", R"({"method":"initialize"})", false, false},
      {R"([{"method":"initialize","id":1}])", "", false, false},
      {R"({"method":"initialize","method":"tools/list"})", "", true, false},
      {R"({"method":"tools/list","method":"initialize"})", "", true, true},
      {R"({"method":"initialize","method":["initialize"]})", "", true, false},
      {R"({"method":"initialize "})", "", true, false},
      {R"({"method":"Initialize"})", "", true, false},
      {R"({"id":1,"method":"x","id":"two"})", R"("two")", true, false},
      {R"({"id":[1],"id":2})", "2", false, false},
      {R"({"id":2,"id":{"b":[1],"a":0}})", R"({"a":0,"b":[1]})", false, false},
      {R"({"id":null,"method":"x"})", "null", true, false},
      {R"({"result":{"id":3}})", "", false, false},
  };
  for (const auto& c : cases) {
    for (const std::string& text : {c.line, through_events(c.line)}) {
      const auto read = read_message(text);
      ASSERT_TRUE(read) << text << ": " << read.error();
      EXPECT_EQ(read->id ? json::write_compact(*read->id) : "", c.id) << text;
      EXPECT_EQ(read->has_method, c.has_method) << text;
      EXPECT_EQ(read->is_initialize, c.is_initialize) << text;
    }
  }
}

TEST(MessageFacts, ARequestIsAMethodWithAnIdThatIsNotNull) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})", true},
      {R"({"jsonrpc":"2.0","id":0,"method":"tools/list"})", true},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", false},
      {R"({"jsonrpc":"2.0","id":null,"method":"tools/list"})", false},
      {R"({"jsonrpc":"2.0","id":1,"result":{}})", false},
      {"[]", false},
      {"7", false},
  };
  for (const auto& [line, expects_reply] : cases) {
    const auto read = read_message(line);
    ASSERT_TRUE(read) << line;
    EXPECT_EQ(read->expects_reply(), expects_reply) << line;
  }
}

// A 2026-07-28 message is known by its claim whichever way its line is
// read: a line the quick scan cannot vouch for goes through the events, and
// a claim missed there would send the request with the older era's headers
// and make it uncancellable.
TEST(MessageFacts, TheClaimIsReadOnEitherPath) {
  const struct {
    std::string line;
    std::optional<std::string> version;
    std::string method;
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"t",)"
       R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"}}})",
       "2026-07-28", "tools/call"},
      {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1,)"
       R"("_meta":{"io.modelcontextprotocol/\u0070rotocolVersion":"2026-07-28"}}})",
       "2026-07-28", "notifications/cancelled"},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"protocolVersion":"x"}})",
       std::nullopt, ""},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})", std::nullopt, ""},
      // Members named twice count by their later values, the method's escapes
      // undone; a method that is not a string is none.
      {R"({"jsonrpc":"2.0","id":1,"method":"a","params":{"_meta":)"
       R"({"io.modelcontextprotocol/protocolVersion":"2026-07-28"}},"method":"tools\/call",)"
       R"("params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-29"}}})",
       "2026-07-29", "tools/call"},
      {R"({"jsonrpc":"2.0","id":1,"params":{"_meta":)"
       R"({"io.modelcontextprotocol/protocolVersion":"2026-07-28"}},"params":{}})",
       std::nullopt, ""},
      {R"({"jsonrpc":"2.0","id":1,"method":7,"params":{"_meta":)"
       R"({"io.modelcontextprotocol/protocolVersion":"2026-07-28"}}})",
       "2026-07-28", ""},
      {R"({"jsonrpc":"2.0","id":1,"method":"x","params":["protocolVersion"]})", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    for (const bool slow : {false, true}) {
      const std::string line = slow ? through_events(c.line) : c.line;
      SCOPED_TRACE(line);
      EXPECT_EQ(scan_client_line(line).facts.has_value(), !slow) << "the path taken";
      const auto read = read_client_message(line);
      ASSERT_TRUE(read) << read.error();
      ASSERT_EQ(read->modern != nullptr, c.version.has_value());
      if (!read->modern) continue;
      EXPECT_EQ(read->modern->version, *c.version);
      EXPECT_EQ(read->modern->method, c.method);
    }
  }
}

}  // namespace
}  // namespace quorvel::proxy
