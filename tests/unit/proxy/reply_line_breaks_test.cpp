// A reply is written as one line whatever line breaks it held between its
// tokens (a pretty-printed JSON body, an event whose data spans lines); the
// line-break pass is skipped only when the scan saw none.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/proxy/reply_sink.h"
#include "tests/unit/support/proxy_fixture.h"

namespace quorvel::proxy {
namespace {

TEST(ReplyLineBreaks, RelayedAsOneLineWithSpacesForBreaks) {
  struct {
    const char* name;
    const char* content_type;
    std::string body;
    std::string relayed;
  } cases[] = {
      {"JSON, CR LF and LF", "application/json", "{\"id\":1,\r\n\"result\":\n{\"a\":\"x\\ny\"}}",
       "{\"id\":1,  \"result\": {\"a\":\"x\\ny\"}}"},
      {"JSON, a lone CR", "application/json", "[1,\r2]", "[1, 2]"},
      {"JSON without breaks", "application/json", "{\"id\":1,\"a\":\"\\r\\n\"}",
       "{\"id\":1,\"a\":\"\\r\\n\"}"},
      {"event over two data lines", "text/event-stream",
       "data: {\"id\":1,\ndata: \"result\":{}}\n\n", "{\"id\":1, \"result\":{}}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ProxyFixture fixture;
    auto shared = fixture.shared("http://127.0.0.1:9/mcp");
    const MessageFacts facts;
    Outgoing message(facts);
    ReplySink sink(*shared, ReplySink::Accept::event_stream_or_json, &message);
    http::ResponseHead head;
    head.status = 200;
    head.headers.push_back({"Content-Type", c.content_type});
    ASSERT_TRUE(sink.on_head(head));
    (void)sink.on_body(c.body);
    sink.on_end(std::nullopt);
    EXPECT_EQ(fixture.output_lines(), std::vector<std::string>{c.relayed});
  }
}

}  // namespace
}  // namespace quorvel::proxy
