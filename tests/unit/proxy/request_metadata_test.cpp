// The headers of a POST: a message without the 2026-07-28 claim gets exactly
// the headers it always got; a message with it gets the headers derived from
// its body, with values encoded as the revision asks.
#include "src/proxy/request_metadata.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/json/reader.h"
#include "src/proxy/message_facts.h"
#include "src/proxy/upstream_request.h"
#include "tests/unit/support/proxy_fixture.h"

namespace quorvel::proxy {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs pairs(const std::vector<http::Header>& headers) {
  Pairs out;
  for (const auto& header : headers) out.emplace_back(header.name, header.value);
  return out;
}

TEST(RequestMetadata, ValueEncoding) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"get_weather", "get_weather"},
      {"file:///tmp/a b.txt", "file:///tmp/a b.txt"},  // inner spaces stay plain
      {"!~", "!~"},
      {"zürich", "=?base64?esO8cmljaA==?="},
      {" lead", "=?base64?IGxlYWQ=?="},
      {"trail ", "=?base64?dHJhaWwg?="},
      {"tab\there", "=?base64?dGFiCWhlcmU=?="},
      {"line\nbreak", "=?base64?bGluZQpicmVhaw==?="},
      {"",
       "=?base64?"
       "?="},  // split: "??=" would read as a trigraph
      // A plain value of the sentinel's form would be read as encoded.
      {"=?base64?abc?=", "=?base64?PT9iYXNlNjQ/YWJjPz0=?="},
      {"=?base64?", "=?base64?"},
      {"?=", "?="},
      {"\xE2\x9C\x93", "=?base64?4pyT?="},
  };
  for (const auto& [value, sent] : cases) EXPECT_EQ(encode_header_value(value), sent) << value;
}

TEST(RequestMetadata, ArgumentValues) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {R"("text")", "text"},
      {"true", "true"},
      {"false", "false"},
      {"42", "42"},
      {"-7", "-7"},
      {"18446744073709551615", "18446744073709551615"},
      {"3.0", "3"},
      {"3.5", std::nullopt},
      {"1e300", std::nullopt},
      {"null", std::nullopt},
      {"[1]", std::nullopt},
      {R"({"a":1})", std::nullopt},
  };
  for (const auto& [text, value] : cases) {
    EXPECT_EQ(argument_header_value(*json::parse(text)), value) << text;
  }
}

ModernMessage modern(std::string method, const char* params) {
  return ModernMessage{"2026-07-28", std::move(method), *json::parse(params)};
}

TEST(RequestMetadata, HeadersDerivedFromTheBody) {
  const std::vector<HeaderMark> marks = {
      {{"region"}, "Region"}, {{"target", "host"}, "Host"}, {{"dry"}, "Dry-Run"},
      {{"count"}, "Count"},   {{"absent"}, "Absent"},       {{"nothing"}, "Nothing"},
  };
  struct {
    const char* name;
    ModernMessage message;
    Pairs headers;
  } cases[] = {
      {"a list",
       modern("tools/list", "{}"),
       {{"MCP-Protocol-Version", "2026-07-28"}, {"Mcp-Method", "tools/list"}}},
      {"a prompt",
       modern("prompts/get", R"({"name":"greet"})"),
       {{"MCP-Protocol-Version", "2026-07-28"},
        {"Mcp-Method", "prompts/get"},
        {"Mcp-Name", "greet"}}},
      {"a resource",
       modern("resources/read", R"({"uri":"file:///é"})"),
       {{"MCP-Protocol-Version", "2026-07-28"},
        {"Mcp-Method", "resources/read"},
        {"Mcp-Name", "=?base64?ZmlsZTovLy/DqQ==?="}}},
      {"a task",
       modern("tasks/get", R"({"taskId":"t-1"})"),
       {{"MCP-Protocol-Version", "2026-07-28"}, {"Mcp-Method", "tasks/get"}, {"Mcp-Name", "t-1"}}},
      {"a name that is not a string",
       modern("prompts/get", R"({"name":7})"),
       {{"MCP-Protocol-Version", "2026-07-28"}, {"Mcp-Method", "prompts/get"}}},
      {"a notification",
       modern("notifications/progress", R"({"name":"x"})"),
       {{"MCP-Protocol-Version", "2026-07-28"}, {"Mcp-Method", "notifications/progress"}}},
      {"a call with marked arguments",
       modern("tools/call",
              R"({"name":"deploy","arguments":{"region":" eu","target":{"host":"h1"},)"
              R"("dry":false,"count":12,"nothing":null}})"),
       {{"MCP-Protocol-Version", "2026-07-28"},
        {"Mcp-Method", "tools/call"},
        {"Mcp-Name", "deploy"},
        {"Mcp-Param-Region", "=?base64?IGV1?="},
        {"Mcp-Param-Host", "h1"},
        {"Mcp-Param-Dry-Run", "false"},
        {"Mcp-Param-Count", "12"}}},
      {"a call whose nested argument is not an object",
       modern("tools/call", R"({"name":"deploy","arguments":{"target":"h1"}})"),
       {{"MCP-Protocol-Version", "2026-07-28"},
        {"Mcp-Method", "tools/call"},
        {"Mcp-Name", "deploy"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pairs(request_metadata_headers(c.message, marks)), c.headers) << c.name;
  }
}

// The claim and the method are the client's text as much as a name is:
// controls, DEL and raw UTF-8 in them go encoded, never raw.
TEST(RequestMetadata, TheClaimAndTheMethodAreEncodedLikeAnyValue) {
  const struct {
    std::string version;
    std::string method;
    Pairs headers;
  } cases[] = {
      {"2026-07-28",
       "tools/list",
       {{"MCP-Protocol-Version", "2026-07-28"}, {"Mcp-Method", "tools/list"}}},
      {"2026-07-28\v",
       "a\fb",
       {{"MCP-Protocol-Version", "=?base64?MjAyNi0wNy0yOAs=?="},
        {"Mcp-Method", "=?base64?YQxi?="}}},
      {"2026-07-28",
       "del\x7f",
       {{"MCP-Protocol-Version", "2026-07-28"}, {"Mcp-Method", "=?base64?ZGVsfw==?="}}},
      {"2026-07-28",
       "caf\xC3\xA9",
       {{"MCP-Protocol-Version", "2026-07-28"}, {"Mcp-Method", "=?base64?Y2Fmw6k=?="}}},
  };
  for (const auto& c : cases) {
    const ModernMessage message{c.version, c.method, json::Value::object()};
    EXPECT_EQ(pairs(request_metadata_headers(message, {})), c.headers) << c.method;
  }
}

// The whole header list of a POST, by era: what a claim-less message carried
// before the 2026-07-28 revision existed, and what a claimed one carries.
TEST(RequestMetadata, PostHeadersByEra) {
  testing::ProxyFixture fixture;
  auto shared = fixture.shared("http://127.0.0.1:9/mcp");
  shared->set_session_id("s-1");
  shared->set_protocol_version("2025-06-18");
  const std::string claim =
      R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","progressToken":1})";
  struct {
    std::string line;
    Pairs headers;
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"a","arguments":{}}})",
       {{"Content-Type", "application/json"},
        {"Accept", "application/json, text/event-stream"},
        {"Authorization", "Bearer tok"},
        {"Mcp-Session-Id", "s-1"},
        {"MCP-Protocol-Version", "2025-06-18"}}},
      // No params at all.
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})",
       {{"Content-Type", "application/json"},
        {"Accept", "application/json, text/event-stream"},
        {"Authorization", "Bearer tok"},
        {"Mcp-Session-Id", "s-1"},
        {"MCP-Protocol-Version", "2025-06-18"}}},
      // A 2025 progress token, a version claim that is not a string, or one
      // inside the arguments is no claim.
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"a","_meta":{"progressToken":2}}})",
       {{"Content-Type", "application/json"},
        {"Accept", "application/json, text/event-stream"},
        {"Authorization", "Bearer tok"},
        {"Mcp-Session-Id", "s-1"},
        {"MCP-Protocol-Version", "2025-06-18"}}},
      {R"({"id":1,"method":"x","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":20260728}}})",
       {{"Content-Type", "application/json"},
        {"Accept", "application/json, text/event-stream"},
        {"Authorization", "Bearer tok"},
        {"Mcp-Session-Id", "s-1"},
        {"MCP-Protocol-Version", "2025-06-18"}}},
      {R"({"id":1,"method":"tools/call","params":{"name":"a","arguments":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"}}}})",
       {{"Content-Type", "application/json"},
        {"Accept", "application/json, text/event-stream"},
        {"Authorization", "Bearer tok"},
        {"Mcp-Session-Id", "s-1"},
        {"MCP-Protocol-Version", "2025-06-18"}}},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"a",)" + claim + "}}",
       {{"Content-Type", "application/json"},
        {"Accept", "application/json, text/event-stream"},
        {"Authorization", "Bearer tok"},
        {"MCP-Protocol-Version", "2026-07-28"},
        {"Mcp-Method", "tools/call"},
        {"Mcp-Name", "a"}}},
      // Found behind text that starts like its member name but is not it.
      {R"({"id":1,"method":"ping","params":{"note":"pp protocol protocolVersio","_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"}}})",
       {{"Content-Type", "application/json"},
        {"Accept", "application/json, text/event-stream"},
        {"Authorization", "Bearer tok"},
        {"MCP-Protocol-Version", "2026-07-28"},
        {"Mcp-Method", "ping"}}},
      // The claim's member name written with escapes still counts.
      {R"({"id":1,"method":"ping","params":{"_meta":{"io.modelcontextprotocol/\u0070rotocolVersion":"2026-07-28"}}})",
       {{"Content-Type", "application/json"},
        {"Accept", "application/json, text/event-stream"},
        {"Authorization", "Bearer tok"},
        {"MCP-Protocol-Version", "2026-07-28"},
        {"Mcp-Method", "ping"}}},
  };
  for (const auto& c : cases) {
    const auto facts = read_client_message(c.line);
    ASSERT_TRUE(facts) << c.line;
    const auto request = post_request(*shared, c.line, "tok", *facts);
    EXPECT_EQ(pairs(request.headers), c.headers) << c.line;
    EXPECT_EQ(request.payload(), c.line);
  }
}

}  // namespace
}  // namespace quorvel::proxy
