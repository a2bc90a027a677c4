/*
 * Checks how a request's headers become the lines of libcurl's header list, and which requests are
 * refused instead. The caller's headers come first in their own order, followed by lines that stop
 * libcurl from adding headers nobody asked for. Names, values and total size are checked as well,
 * and a failure gives an error message in place of the lines.
 */
#include "core/http/request_headers.h"

#include <gtest/gtest.h>

namespace quorvel::http {
namespace {

// The bar after each line shows the order, the number and the exact ends of the lines in one
// comparison.
std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += line + "|";
  return all;
}

// In libcurl's list "Name:" with nothing after it removes a header that libcurl would add, while
// "Name;" sends one with an empty value. Expect is removed each time unless the caller set it,
// Content-Type when there is a body without a type, and Accept-Encoding when there is a Range
// without an encoding of its own.
TEST(CurlHeaderLines, KeepsOrderAndStopsUnaskedHeaders) {
  struct Case {
    const char* name;
    std::vector<Header> headers;
    std::optional<std::string> body;
    const char* lines;
  } cases[] = {
      {"plain GET", {{"B", "2"}, {"A", "1"}}, std::nullopt, "B: 2|A: 1|Expect:|"},
      {"empty value", {{"X-Empty", ""}}, std::nullopt, "X-Empty;|Expect:|"},
      {"body without type", {}, "x=1", "Expect:|Content-Type:|"},
      {"body with type",
       {{"content-type", "application/json"}},
       "{}",
       "content-type: application/json|Expect:|"},
      {"own Expect", {{"Expect", "100-continue"}}, std::nullopt, "Expect: 100-continue|"},
      {"range",
       {{"Range", "bytes=0-9"}},
       std::nullopt,
       "Range: bytes=0-9|Expect:|Accept-Encoding:|"},
      {"range with encoding",
       {{"Range", "bytes=0-9"}, {"Accept-Encoding", "br"}},
       std::nullopt,
       "Range: bytes=0-9|Accept-Encoding: br|Expect:|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Request request;
    request.headers = c.headers;
    request.body = c.body;
    const Result<std::vector<std::string>> lines = curl_header_lines(request);
    ASSERT_TRUE(lines.ok()) << lines.error();
    EXPECT_EQ(joined(*lines), c.lines);
  }
}

// A CR LF inside a value would end its line and start another header. The value with a NUL is
// built with its length, 3, because a plain literal would stop at "a" and pass as valid.
TEST(CurlHeaderLines, RefusesHeadersThatWouldSplitTheRequest) {
  struct Case {
    Header header;
    const char* error;
  } cases[] = {
      {{"X", "a\r\nInjected: 1"}, "invalid value for header \"X\""},
      {{"X", std::string("a\0b", 3)}, "invalid value for header \"X\""},
      {{"Bad Name", "v"}, "invalid header name \"Bad Name\""},
      {{"Bad:Name", "v"}, "invalid header name \"Bad:Name\""},
      {{"", "v"}, "invalid header name \"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Request request;
    request.headers = {c.header};
    const Result<std::vector<std::string>> lines = curl_header_lines(request);
    ASSERT_FALSE(lines.ok());
    EXPECT_EQ(lines.error(), c.error);
  }
}

// Values and heads no server would read are refused with what is wrong,
// never quoting the value; the largest allowed still goes.
TEST(CurlHeaderLines, RefusesOversizedValuesAndHeads) {
  Request request;
  // A value of exactly the limit, 262144 bytes, is still accepted.
  request.headers = {{"Mcp-Method", std::string(kMaxHeaderValueBytes, 'm')}};
  EXPECT_TRUE(curl_header_lines(request).ok());
  request.headers = {{"Mcp-Method", std::string(1024 * 1024, 'm')}};
  auto lines = curl_header_lines(request);
  ASSERT_FALSE(lines.ok());
  EXPECT_EQ(lines.error(),
            "the value of header \"Mcp-Method\" is 1048576 bytes, more than the 262144 a header "
            "may have");
  // Each value is allowed by itself, and together they make exactly 524288 bytes. The names and
  // the rest of the lines push the total over, so the limit covers more than the values.
  request.headers = {{"A", std::string(kMaxHeaderValueBytes, 'a')},
                     {"B", std::string(kMaxHeaderValueBytes, 'b')}};
  lines = curl_header_lines(request);
  ASSERT_FALSE(lines.ok());
  EXPECT_EQ(lines.error(), "the headers are more than the 524288 bytes a request may have");
}

}  // namespace
}  // namespace quorvel::http
