#include "src/proxy/message_label.h"

#include <gtest/gtest.h>

namespace quorvel::proxy {
namespace {

TEST(MessageLabel, MethodAndIdOnly) {
  const std::string long_method(150, 'm');
  struct {
    std::string line;
    std::string label;
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"token":"secret"}})",
       "tools/call id 7"},
      {R"({"jsonrpc":"2.0","id":"a\"b","method":"ping"})", R"(ping id "a\"b")"},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", "notifications/initialized"},
      {R"({"jsonrpc":"2.0","id":null,"method":"x"})", "x"},
      {R"({"jsonrpc":"2.0","id":3,"result":{"secret":1}})", "reply id 3"},
      {R"({"method":"to\/ols"})", R"("to\/ols")"},
      {R"({"method":")" + long_method + R"("})", std::string(100, 'm') + "\u2026"},
  };
  for (const auto& c : cases) {
    auto facts = read_message(c.line);
    ASSERT_TRUE(facts) << c.line;
    EXPECT_EQ(message_label(c.line, *facts), c.label) << c.line;
  }
}

}  // namespace
}  // namespace quorvel::proxy
