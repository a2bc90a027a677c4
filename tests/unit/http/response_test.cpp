/*
 * Checks how a response's head and body are read: header lookup, media type, body as text and body
 * as JSON. The cases build ResponseHead and Response values by hand, so no connection is involved.
 * A body holds either bytes or an error, and both text() and json() have to carry that error to
 * the caller.
 */
#include <gtest/gtest.h>

#include "core/http/client.h"
#include "core/json/reader.h"

namespace quorvel::http {
namespace {

ResponseHead head_with(std::vector<Header> headers) {
  return ResponseHead{200, std::move(headers)};
}

TEST(ResponseHead, HeaderIsTheFirstOfItsNameTrimmed) {
  const ResponseHead head =
      head_with({{"X-One", " first \t"}, {"x-one", "second"}, {"Mcp-Session-Id", "abc"}});
  EXPECT_EQ(head.header("x-ONE"), "first");
  EXPECT_EQ(head.header("MCP-SESSION-ID"), "abc");
  EXPECT_EQ(head.header("Missing"), std::nullopt);
}

// The header value is trimmed before the cut at the semicolon and not again after it, so
// "application/json ;a=b" keeps its inner trailing space. A missing header and an empty type both
// give "".
TEST(ResponseHead, MediaTypeIsTheContentTypeBeforeTheFirstSemicolon) {
  struct Case {
    std::vector<Header> headers;
    const char* media_type;
  } cases[] = {
      {{{"Content-Type", "text/event-stream; charset=utf-8"}}, "text/event-stream"},
      {{{"content-type", " application/json "}}, "application/json"},
      {{{"Content-Type", "application/json ;a=b"}}, "application/json "},
      {{{"Content-Type", ";x"}}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.media_type);
    EXPECT_EQ(head_with(c.headers).media_type(), c.media_type);
  }
}

TEST(Response, TextReplacesInvalidUtf8) {
  Response response;
  // \xff and \xfe can't start a sequence, so each becomes its own U+FFFD; \xe2\x82 is a three-byte
  // sequence cut short and becomes a single one.
  response.body = std::string("ok \xff\xfe end \xe2\x82");
  const Result<std::string> text = response.text();
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "ok \xEF\xBF\xBD\xEF\xBF\xBD end \xEF\xBF\xBD");
}

TEST(Response, TextAndJsonPassOnABodyError) {
  Response response;
  response.body = fail("the body is larger than 10485760 bytes");
  EXPECT_EQ(response.text().error(), "the body is larger than 10485760 bytes");
  EXPECT_EQ(response.json().error(), "Failed to read JSON: the body is larger than 10485760 bytes");
}

TEST(Response, JsonParsesOrExplains) {
  Response response;
  response.body = std::string(R"({"a":[1,2]})");
  const Result<json::Value> value = response.json();
  ASSERT_TRUE(value.ok());
  EXPECT_EQ((*value)["a"][1], 2);

  // In turn: input that ends early, no input, text after a complete value, and arrays nested 200
  // deep.
  for (const std::string& body : std::vector<std::string>{
           "{\"a\":", "", "[1] x", std::string(200, '[') + std::string(200, ']')}) {
    SCOPED_TRACE(body);
    response.body = body;
    const Result<json::Value> bad = response.json();
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "Failed to read JSON: " + json::parse(body).error());
  }
}

}  // namespace
}  // namespace quorvel::http
