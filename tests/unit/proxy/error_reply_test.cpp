/*
 * Checks the JSON-RPC error text that error_reply builds from a request id and a message. Replies
 * are compared as exact strings, so key order, spacing and escaping all count, and a request
 * without a usable id must yield no reply at all.
 */
#include <gtest/gtest.h>

#include "core/json/reader.h"
#include "src/proxy/message.h"

namespace quorvel::proxy {
namespace {

TEST(ErrorReply, CarriesTheIdBackCompactly) {
  // The id keeps its JSON type, but not its spelling: the object with "z" before "a" comes back
  // without spaces and with its keys sorted.
  struct {
    const char* id_json;
    std::string reply;
  } cases[] = {
      {"7", R"({"error":{"code":-32000,"message":"quorvel-bridge: boom"},"id":7,"jsonrpc":"2.0"})"},
      {"\"a\\\"b\xC3\xA9\"",
       "{\"error\":{\"code\":-32000,\"message\":\"quorvel-bridge: "
       "boom\"},\"id\":\"a\\\"b\xC3\xA9\","
       "\"jsonrpc\":\"2.0\"}"},
      {"-3",
       R"({"error":{"code":-32000,"message":"quorvel-bridge: boom"},"id":-3,"jsonrpc":"2.0"})"},
      {"true",
       R"({"error":{"code":-32000,"message":"quorvel-bridge: boom"},"id":true,"jsonrpc":"2.0"})"},
      {"2.5",
       R"({"error":{"code":-32000,"message":"quorvel-bridge: boom"},"id":2.5,"jsonrpc":"2.0"})"},
      {"{ \"z\" : [ 1 ], \"a\" : {} }",
       R"({"error":{"code":-32000,"message":"quorvel-bridge: boom"},"id":{"a":{},"z":[1]},"jsonrpc":"2.0"})"},
  };
  for (const auto& c : cases) {
    auto id = json::parse(c.id_json);
    // Stops before the dereference below if the id text did not parse.
    ASSERT_TRUE(id);
    EXPECT_EQ(error_reply(*id, "boom"), c.reply) << c.id_json;
  }
}

TEST(ErrorReply, EscapesTheMessage) {
  // The quotes and the line feed must come out as escapes, while the three bytes of the check mark
  // stay raw UTF-8.
  auto reply = error_reply(json::Value(1), "upstream HTTP 500: \"quoted\"\n\xE2\x9C\x93");
  EXPECT_EQ(reply,
            "{\"error\":{\"code\":-32000,\"message\":\"quorvel-bridge: upstream HTTP 500: "
            "\\\"quoted\\\"\\n\xE2\x9C\x93\"},\"id\":1,\"jsonrpc\":\"2.0\"}");
}

TEST(ErrorReply, NothingForNotificationsAndNullIds) {
  // An absent id and an explicit JSON null are different inputs with the same outcome.
  EXPECT_EQ(error_reply(std::nullopt, "boom"), std::nullopt);
  EXPECT_EQ(error_reply(json::Value(nullptr), "boom"), std::nullopt);
}

}  // namespace
}  // namespace quorvel::proxy
