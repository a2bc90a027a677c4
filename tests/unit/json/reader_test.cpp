/*
 * Checks parsing text into a JSON value and writing it back compactly. The reader cases cover
 * positions in error messages, the nesting limit and duplicate members; the writer cases parse
 * first and compare the output text, so they depend on both halves. The duplicate-member case also
 * uses the writer to show the whole resulting value at once.
 */
#include "core/json/reader.h"

#include <gtest/gtest.h>

#include <string>

#include "core/json/writer.h"

namespace quorvel::json {
namespace {

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonReader, ParsesOneDocumentWithSurroundingWhiteSpace) {
  auto value = parse(" \n{\"a\":[1,true,null,\"\xC3\xA9\"]}\t\r\n ");
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ((*value)["a"][3], "\xC3\xA9");
}

TEST(JsonReader, FailuresNameTheDescriptionAndPosition) {
  // Only the tail of each message is compared, leaving the description's wording open. Input that
  // ends too early is placed at its last byte, so "nul" gives column 3 and empty text gives column
  // 0.
  struct {
    std::string text;
    std::string ends_with;
  } cases[] = {
      {"{", " at line 1 column 1"},
      {"", " at line 1 column 0"},
      {"{\"a\":1}\n x", " at line 2 column 2"},
      {"{\"a\":1,}", " at line 1 column 8"},
      {"[1,\n2,\n@]", " at line 3 column 1"},
      {"\"\xFF\"", " at line 1 column 2"},
      {"nul", " at line 1 column 3"},
  };
  for (const auto& c : cases) {
    auto value = parse(c.text);
    ASSERT_FALSE(value) << c.text;
    const std::string& message = value.error();
    // Guards the subtraction below: with a shorter message the unsigned difference would wrap and
    // substr would throw.
    ASSERT_GE(message.size(), c.ends_with.size()) << message;
    EXPECT_EQ(message.substr(message.size() - c.ends_with.size()), c.ends_with) << c.text;
    // The JSON library's own exception prefix must not show in the message.
    EXPECT_EQ(message.find("[json.exception"), std::string::npos) << message;
  }
}

TEST(JsonReader, NestingIsLimited) {
  EXPECT_TRUE(parse(nested(kMaxDepth)));
  auto too_deep = parse(nested(kMaxDepth + 1));
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error(), "recursion limit exceeded at line 1 column 128");
  // Far deeper input fails the same way instead of exhausting the stack.
  EXPECT_FALSE(parse(std::string(1000000, '[')));
  // Objects and arrays share one limit: the object takes one level and the arrays the other
  // kMaxDepth - 1, which is exactly the depth allowed.
  EXPECT_TRUE(parse("{\"a\":" + nested(kMaxDepth - 1) + "}"));
}

TEST(JsonReader, LaterDuplicateMembersWinAtEveryDepth) {
  auto value = parse(R"({"a":1,"b":{"c":[1],"c":[2,{"d":0,"d":3}]},"a":[true]})");
  ASSERT_TRUE(value) << value.error();
  // A later duplicate replaces the earlier value whole and is not merged with it: "c" ends as
  // [2,{"d":3}], without the 1.
  EXPECT_EQ(write_compact(*value), R"({"a":[true],"b":{"c":[2,{"d":3}]}})");
}

TEST(JsonWriter, WritesCompactSortedAndUnescapedUtf8) {
  auto value = parse("{ \"b\" : [ 1 , 2.5 ] , \"a\" : \"\xC3\xA9 \\\" \\\\ / \\u0001\" }");
  ASSERT_TRUE(value);
  EXPECT_EQ(write_compact(*value), "{\"a\":\"\xC3\xA9 \\\" \\\\ / \\u0001\",\"b\":[1,2.5]}");
}

TEST(JsonWriter, KeepsIntegersExact) {
  // 2^64 - 1 would be rounded if it passed through a double; the second value is the lowest signed
  // 64-bit integer.
  for (const char* text : {"18446744073709551615", "-9223372036854775808", "0", "-7"}) {
    auto value = parse(text);
    ASSERT_TRUE(value);
    EXPECT_EQ(write_compact(*value), text);
  }
}

}  // namespace
}  // namespace quorvel::json
