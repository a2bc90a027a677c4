/*
 * Checks how a response head is read from raw lines, each still carrying its CRLF. A status line
 * gives its code or 0, and the parser takes one line at a time until the blank line that ends the
 * final response's head.
 */
#include "core/http/head_parser.h"

#include <gtest/gtest.h>

namespace quorvel::http {
namespace {

// 0 stands for a line that is no HTTP status line; the reason phrase may be absent.
TEST(ParseStatusLine, ReadsTheCode) {
  EXPECT_EQ(parse_status_line("HTTP/1.1 200 OK\r\n"), 200);
  EXPECT_EQ(parse_status_line("HTTP/1.0 404\r\n"), 404);
  EXPECT_EQ(parse_status_line("HTTP/1.1 2x0 OK\r\n"), 0);
  EXPECT_EQ(parse_status_line("HTTP/1.1\r\n"), 0);
  EXPECT_EQ(parse_status_line("ICY 200 OK\r\n"), 0);
}

TEST(HeadParser, SkipsInterimResponsesAndIgnoresTrailers) {
  HeadParser parser;
  const char* lines[] = {"HTTP/1.1 100 Continue\r\n",
                         "\r\n",
                         "HTTP/1.1 103 Early Hints\r\n",
                         "Link: </a>\r\n",
                         "\r\n",
                         "HTTP/1.1 201 Created\r\n",
                         "Content-Type:  text/plain; charset=utf-8 \r\n",
                         "X-Folded: one\r\n",
                         " \ttwo\r\n",
                         "Empty:\r\n"};
  // The blank lines after 100 and 103 end only interim heads, so they return false too, and the
  // Link header is discarded with its head.
  for (const char* line : lines) EXPECT_FALSE(parser.add_line(line)) << line;
  EXPECT_FALSE(parser.complete());
  EXPECT_TRUE(parser.add_line("\r\n"));
  // Once the head is complete a further line changes nothing: the count below stays at three
  // headers.
  EXPECT_FALSE(parser.add_line("X-Trailer: t\r\n"));
  ASSERT_TRUE(parser.complete());
  const ResponseHead& head = parser.head();
  EXPECT_EQ(head.status, 201);
  ASSERT_EQ(head.headers.size(), 3u);
  EXPECT_EQ(head.headers[0].name, "Content-Type");
  EXPECT_EQ(head.headers[0].value, "text/plain; charset=utf-8");
  EXPECT_EQ(head.headers[1].name, "X-Folded");
  // A line starting with blanks continues the previous value, and its leading space and tab shrink
  // to one space.
  EXPECT_EQ(head.headers[1].value, "one two");
  EXPECT_EQ(head.headers[2].name, "Empty");
  EXPECT_EQ(head.headers[2].value, "");
}

}  // namespace
}  // namespace quorvel::http
