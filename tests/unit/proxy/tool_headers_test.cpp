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

TEST(ToolHeaders, ValidMarks) {
  struct {
    const char* schema;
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
    ASSERT_TRUE(marks) << c.schema << ": " << marks.error();
    EXPECT_EQ(*marks, c.marks) << c.schema;
  }
}

TEST(ToolHeaders, InvalidMarksAndWhy) {
  struct {
    const char* schema;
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
  EXPECT_TRUE(known.learn(page1));
  EXPECT_EQ(
      json::write_compact(page1),
      R"({"nextCursor":"2","tools":[{"inputSchema":{"properties":{"r":{"type":"string","x-mcp-header":"R"}}},"name":"a"},{"inputSchema":{"type":"object"},"name":"plain"}]})");
  auto page2 = *json::parse(
      R"({"tools":[{"name":"b","inputSchema":{"properties":{"h":{"type":"integer","x-mcp-header":"H"}}}}]})");
  const std::string before = json::write_compact(page2);
  EXPECT_FALSE(known.learn(page2));
  EXPECT_EQ(json::write_compact(page2), before);

  EXPECT_EQ(known.marks("a"), (std::vector<HeaderMark>{{{"r"}, "R"}}));
  EXPECT_EQ(known.marks("b"), (std::vector<HeaderMark>{{{"h"}, "H"}}));
  EXPECT_TRUE(known.marks("bad").empty());
  EXPECT_TRUE(known.marks("plain").empty());

  // A later listing replaces what was known of a tool.
  auto relisted = *json::parse(R"({"tools":[{"name":"a","inputSchema":{"type":"object"}}]})");
  EXPECT_FALSE(known.learn(relisted));
  EXPECT_TRUE(known.marks("a").empty());
}

}  // namespace
}  // namespace quorvel::proxy
