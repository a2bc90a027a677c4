// x-mcp-header marks: which schemas are valid and what they mark, and the
// tools/list results the bridge relays without the tools it cannot call.
#include "src/proxy/tool_headers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/reader.h"
#include "core/json/writer.h"

namespace quorvel::proxy {
namespace {

// A mark is accepted on string, integer and boolean properties, nested ones included, as long as
// the way down from the root goes through properties alone. A schema without marks is a success
// with an empty list, not an error, and the root needs no type of its own, as the last case shows.
TEST(ToolHeaders, ValidMarks) {
  struct {
    const char* schema;
    // Each mark pairs the property names from the root down with the header name exactly as the
    // schema spells it: b inside a gives the path {"a", "b"}. The comparison is ordered, so a.b
    // has to come before c.
    std::vector<HeaderMark> marks;
  } cases[] = {
      {R"({"type":"object"})", {}},
      {R"({"type":"object","properties":{"r":{"type":"string","x-mcp-header":"Region"}}})",
       {{{"r"}, "Region"}}},
      {R"({"properties":{"a":{"type":"object","properties":{"b":{"type":"integer","x-mcp-header":"B"}}},)"
       R"("c":{"type":"boolean","x-mcp-header":"C!#$%&'*+-.^_`|~9"}}})",
       {{{"a", "b"}, "B"}, {{"c"}, "C!#$%&'*+-.^_`|~9"}}},
  };
  for (const auto& c : cases) {
    const auto marks = read_header_marks(*json::parse(c.schema));
    // The streamed text is evaluated only when the assertion fails, so error() is not asked of a
    // result that holds marks. The assertion also has to precede the dereference below.
    ASSERT_TRUE(marks) << c.schema << ": " << marks.error();
    EXPECT_EQ(*marks, c.marks) << c.schema;
  }
}

// One bad mark fails the whole schema, and the reason replaces the list of marks. Names that
// differ only in case count as duplicates, because HTTP header names ignore case; the property
// visited second gets the blame.
TEST(ToolHeaders, InvalidMarksAndWhy) {
  struct {
    const char* schema;
    // Compared as a whole, so rewording a message breaks these cases. The location joins property
    // names with dots and puts any other schema keyword in angle brackets. The key under $defs and
    // the index in anyOf are left out: $defs, d, properties, a reads "<$defs>.a".
    const char* reason;
  } cases[] = {
      {R"({"properties":{"r":{"type":"string","x-mcp-header":""}}})",
       R"(property "r": x-mcp-header is not a non-empty string)"},
      {R"({"properties":{"r":{"type":"string","x-mcp-header":7}}})",
       R"(property "r": x-mcp-header is not a non-empty string)"},
      {R"({"properties":{"r":{"type":"string","x-mcp-header":"Two Words"}}})",
       R"(property "r": x-mcp-header "Two Words" is not a header token)"},
      {R"({"properties":{"r":{"type":"string","x-mcp-header":"A:B"}}})",
       R"(property "r": x-mcp-header "A:B" is not a header token)"},
      {R"({"properties":{"r":{"type":"string","x-mcp-header":"Tab\t"}}})",
       R"(property "r": x-mcp-header "Tab	" is not a header token)"},
      {R"({"properties":{"a":{"type":"string","x-mcp-header":"Region"},)"
       R"("b":{"type":"string","x-mcp-header":"REGION"}}})",
       R"(property "b": x-mcp-header "REGION" is also given to property "a")"},
      {R"({"properties":{"n":{"type":"number","x-mcp-header":"N"}}})",
       R"(property "n": x-mcp-header on a property of type number (only string, integer and boolean))"},
      {R"({"properties":{"o":{"type":"object","x-mcp-header":"O"}}})",
       R"(property "o": x-mcp-header on a property of type object (only string, integer and boolean))"},
      {R"({"properties":{"u":{"x-mcp-header":"U"}}})",
       R"(property "u": x-mcp-header on a property of type (none) (only string, integer and boolean))"},
      {R"({"type":"string","x-mcp-header":"Root"})",
       "the schema's root: x-mcp-header is not reachable through properties alone"},
      {R"({"properties":{"l":{"type":"array","items":{"type":"string","x-mcp-header":"L"}}}})",
       R"(property "l.<items>": x-mcp-header is not reachable through properties alone)"},
      {R"({"anyOf":[{"properties":{"a":{"type":"string","x-mcp-header":"A"}}}]})",
       R"(property "<anyOf>.a": x-mcp-header is not reachable through properties alone)"},
      {R"({"$defs":{"d":{"properties":{"a":{"type":"string","x-mcp-header":"A"}}}}})",
       R"(property "<$defs>.a": x-mcp-header is not reachable through properties alone)"},
      {R"({"if":{"properties":{"a":{"type":"string","x-mcp-header":"A"}}}})",
       R"(property "<if>.a": x-mcp-header is not reachable through properties alone)"},
  };
  for (const auto& c : cases) {
    const auto marks = read_header_marks(*json::parse(c.schema));
    ASSERT_FALSE(marks) << c.schema;
    EXPECT_EQ(marks.error(), c.reason) << c.schema;
  }
}

TEST(ToolHeaders, EveryPageTeachesItsToolsAndLosesTheInvalidOnes) {
  ToolHeaders known;
  auto page1 = *json::parse(
      R"({"tools":[{"name":"a","inputSchema":{"properties":{"r":{"type":"string","x-mcp-header":"R"}}}},)"
      R"({"name":"bad","inputSchema":{"properties":{"n":{"type":"number","x-mcp-header":"N"}}}},)"
      R"({"name":"plain","inputSchema":{"type":"object"}}],"nextCursor":"2"})");
  // learn() edits the page in place and returns true when it removed a tool. Here "bad" goes,
  // since a number cannot carry a mark, while its neighbours and nextCursor stay.
  EXPECT_TRUE(known.learn(page1));
  // The writer puts members in name order, so the expected text has nextCursor before tools and
  // inputSchema before name, unlike the input.
  EXPECT_EQ(
      json::write_compact(page1),
      R"({"nextCursor":"2","tools":[{"inputSchema":{"properties":{"r":{"type":"string","x-mcp-header":"R"}}},"name":"a"},{"inputSchema":{"type":"object"},"name":"plain"}]})");
  auto page2 = *json::parse(
      R"({"tools":[{"name":"b","inputSchema":{"properties":{"h":{"type":"integer","x-mcp-header":"H"}}}}]})");
  // Taken before the call because learn() may change its argument; a false result has to mean that
  // the page is still the same.
  const std::string before = json::write_compact(page2);
  EXPECT_FALSE(known.learn(page2));
  EXPECT_EQ(json::write_compact(page2), before);

  // Read after both pages: learning page 2 must not forget what page 1 taught. A dropped tool and
  // an unmarked one both answer with an empty list.
  EXPECT_EQ(known.marks("a"), (std::vector<HeaderMark>{{{"r"}, "R"}}));
  EXPECT_EQ(known.marks("b"), (std::vector<HeaderMark>{{{"h"}, "H"}}));
  EXPECT_TRUE(known.marks("bad").empty());
  EXPECT_TRUE(known.marks("plain").empty());

  // A later listing replaces what was known of a tool.
  auto relisted = *json::parse(R"({"tools":[{"name":"a","inputSchema":{"type":"object"}}]})");
  // False although the table changes: the result speaks of the listing, which keeps its tool, and
  // not of the marks forgotten.
  EXPECT_FALSE(known.learn(relisted));
  EXPECT_TRUE(known.marks("a").empty());
}

// A tool listed with valid marks and listed again with invalid ones is
// dropped and keeps nothing of what it had: a call then sends no header
// derived from the old schema.
TEST(ToolHeaders, ARelistedToolWithInvalidMarksKeepsNone) {
  ToolHeaders known;
  auto first = *json::parse(
      R"({"tools":[{"name":"a","inputSchema":{"properties":{"r":{"type":"string","x-mcp-header":"R"}}}}]})");
  EXPECT_FALSE(known.learn(first));
  ASSERT_EQ(known.marks("a"), (std::vector<HeaderMark>{{{"r"}, "R"}}));
  auto broken = *json::parse(
      R"({"tools":[{"name":"a","inputSchema":{"properties":{"r":{"type":"number","x-mcp-header":"R"}}}}]})");
  EXPECT_TRUE(known.learn(broken));
  EXPECT_EQ(json::write_compact(broken), R"({"tools":[]})");
  EXPECT_TRUE(known.marks("a").empty());
}

// Key and header are pasted in without JSON escaping, so callers must pass text free of quotes,
// backslashes and control characters.
std::string marked_property(const std::string& key, const std::string& header) {
  return "\"" + key + "\":{\"type\":\"string\",\"x-mcp-header\":\"" + header + "\"}";
}

// Absurd marks are refused without repeating them: a header name longer
// than a header name should be, more marks than a tool should have.
TEST(ToolHeaders, OversizedMarksAreRefused) {
  // Exactly at the limit, which is still accepted; one more byte, 129 against 128, is refused
  // further down.
  const std::string longest(kMaxHeaderMarkBytes, 'H');
  auto marks =
      read_header_marks(*json::parse("{\"properties\":{" + marked_property("p", longest) + "}}"));
  ASSERT_TRUE(marks) << marks.error();
  EXPECT_EQ(marks->at(0).name, longest);

  const std::string huge(100 * 1024, 'H');
  marks = read_header_marks(*json::parse("{\"properties\":{" + marked_property("p", huge) + "}}"));
  ASSERT_FALSE(marks);
  // The reason gives the size, 100 * 1024 = 102400, in place of the name, so a huge mark cannot
  // produce a huge message.
  EXPECT_EQ(marks.error(),
            "property \"p\": x-mcp-header of 102400 bytes is longer than the 128 a header name may "
            "have");
  marks = read_header_marks(
      *json::parse("{\"properties\":{" + marked_property("p", longest + "H") + "}}"));
  ASSERT_FALSE(marks);
  EXPECT_EQ(
      marks.error(),
      "property \"p\": x-mcp-header of 129 bytes is longer than the 128 a header name may have");

  std::string many;
  // The <= makes one property too many: p00 to p64 for a limit of 64, so the last one visited is
  // refused. Unpadded, p9 would sort last and be named instead. The header names differ as well,
  // or the duplicate rule would answer first.
  for (std::size_t i = 0; i <= kMaxMarksPerTool; ++i) {
    if (i != 0) many += ',';
    // Zero-padded: properties are visited in the order of their names.
    many += marked_property((i < 10 ? "p0" : "p") + std::to_string(i), "H" + std::to_string(i));
  }
  marks = read_header_marks(*json::parse("{\"properties\":{" + many + "}}"));
  ASSERT_FALSE(marks);
  EXPECT_EQ(marks.error(), "property \"p" + std::to_string(kMaxMarksPerTool) +
                               "\": x-mcp-header beyond the 64 marks a tool may have");
}

// Pages of new marked tools fill the table up to its bound and no further:
// the tools beyond it are dropped from their listing, the tools it holds
// are still learned when listed again, and a tool that loses its marks
// makes room for another.
TEST(ToolHeaders, TheTableStopsAtItsBound) {
  ToolHeaders known;
  // Builds tools t<first> onwards, each with one valid mark, so that a tool missing after learn()
  // can only have been dropped for lack of room.
  const auto page = [](std::size_t first, std::size_t count) {
    std::string text = R"({"tools":[)";
    for (std::size_t i = first; i < first + count; ++i) {
      if (i != first) text += ',';
      text += R"({"name":"t)" + std::to_string(i) +
              R"(","inputSchema":{"properties":{"r":{"type":"string","x-mcp-header":"R"}}}})";
    }
    return *json::parse(text + "]}");
  };
  const std::size_t per_page = kMaxMarkedTools / 4;
  // Fills the table exactly. This needs a bound divisible by per_page; otherwise the last page
  // would run past it and learn() would return true.
  for (std::size_t at = 0; at < kMaxMarkedTools; at += per_page) {
    auto listing = page(at, per_page);
    EXPECT_FALSE(known.learn(listing)) << at;
  }
  auto beyond = page(kMaxMarkedTools, 3);
  EXPECT_TRUE(known.learn(beyond));
  EXPECT_EQ(json::write_compact(beyond), R"({"tools":[]})");
  EXPECT_TRUE(known.marks("t" + std::to_string(kMaxMarkedTools)).empty());

  // Relisting t0 and t1 replaces entries the full table already holds, so it needs no new room.
  auto again = page(0, 2);
  EXPECT_FALSE(known.learn(again));
  EXPECT_EQ(known.marks("t1"), (std::vector<HeaderMark>{{{"r"}, "R"}}));

  // Without marks t0 stays in its listing but gives up its entry, which leaves exactly one free.
  auto unmarked = *json::parse(R"({"tools":[{"name":"t0","inputSchema":{"type":"object"}}]})");
  EXPECT_FALSE(known.learn(unmarked));
  // Two new tools compete for that one entry: the first listed gets it, the second is dropped, and
  // that drop makes learn() return true.
  auto room = page(kMaxMarkedTools, 2);
  EXPECT_TRUE(known.learn(room));
  EXPECT_EQ(room["tools"].size(), 1u);
  EXPECT_FALSE(known.marks("t" + std::to_string(kMaxMarkedTools)).empty());
  EXPECT_TRUE(known.marks("t" + std::to_string(kMaxMarkedTools + 1)).empty());
}

// The table's bytes are bounded too: a few tools with huge names fill it.
TEST(ToolHeaders, TheTableBytesStopAtTheirBound) {
  ToolHeaders known;
  // With its digit each name is a little over a third of the bound, so two fit and three cannot.
  // For a bound of 300, names of 101 bytes make 202 and then 303. The digit also keeps the tools
  // distinct, so none replaces another.
  const std::string big_name(kMaxMarkTableBytes / 3, 'n');
  std::size_t kept = 0;
  for (int i = 0; i < 4; ++i) {
    auto listing = *json::parse(
        R"({"tools":[{"name":")" + big_name + std::to_string(i) +
        R"(","inputSchema":{"properties":{"r":{"type":"string","x-mcp-header":"R"}}}}]})");
    known.learn(listing);
    // Counts the tools left in the listings after learn() has removed those that did not fit.
    kept += listing["tools"].size();
  }
  EXPECT_EQ(kept, 2u);
  EXPECT_TRUE(known.marks(big_name + "3").empty());
}

}  // namespace
}  // namespace quorvel::proxy
