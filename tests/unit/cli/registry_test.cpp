#include "src/registry.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(Registry, ReadsTheAcceptedForms) {
  struct {
    std::string text;
    std::map<std::string, std::string> urls;
  } cases[] = {
      {R"({"servers":{}})", {}},
      {R"({"servers":{"a":{"url":"u1"},"b":{"url":"u2","name":"B"}}})", {{"a", "u1"}, {"b", "u2"}}},
      {R"([{"a":["u1"]}])", {{"a", "u1"}}},
      {R"({"servers":{"a":{"url":"old"},"a":{"url":"new"}}})", {{"a", "new"}}},
      {R"({"servers":{"":{"url":""}},"other":{"servers":1,"url":[{}]}})", {{"", ""}}},
      {R"({"servers":{"a":{"x":{"url":1},"url":"u"}}})", {{"a", "u"}}},
  };
  for (const auto& c : cases) {
    auto config = parse_servers_config(c.text);
    ASSERT_TRUE(config) << c.text << ": " << config.error();
    std::map<std::string, std::string> urls;
    for (const auto& [id, entry] : config->servers) urls[id] = entry.url;
    EXPECT_EQ(urls, c.urls) << c.text;
  }
}

TEST(Registry, ReportsTheFirstProblemWithItsPosition) {
  struct {
    std::string text;
    std::string error;
  } cases[] = {
      {R"({})", "missing field `servers` at line 1 column 2"},
      {R"({"servers":{},"servers":{}})", "duplicate field `servers` at line 1 column 23"},
      {R"({"servers":{"a":{}}})", "missing field `url` at line 1 column 18"},
      {R"({"servers":{"a":{"url":"x","url":"y"}}})", "duplicate field `url` at line 1 column 32"},
      {R"(null)", "invalid type: null, expected struct ServersConfig at line 1 column 4"},
      {R"({"servers":"x"})", "invalid type: string \"x\", expected a map at line 1 column 14"},
      {R"({"servers":[]})", "invalid type: sequence, expected a map at line 1 column 12"},
      {R"({"servers":{"a":1.5}})",
       "invalid type: floating point `1.5`, expected struct ServerEntry at line 1 column 19"},
      {R"({"servers":{"a":{"url":-1}}})",
       "invalid type: integer `-1`, expected a string at line 1 column 25"},
      {R"({"servers":{"a":{"url":{}}}})",
       "invalid type: map, expected a string at line 1 column 24"},
      {R"([])",
       "invalid length 0, expected struct ServersConfig with 1 element at line 1 column 2"},
      {R"({"servers":{"a":[]}})",
       "invalid length 0, expected struct ServerEntry with 1 element at line 1 column 18"},
      {R"({"servers":{"a":["u",1]}})", "trailing characters at line 1 column 22"},
      {"{\"servers\":{\"a\":{}},\n\"servers\":{}}", "missing field `url` at line 1 column 18"},
  };
  for (const auto& c : cases) {
    auto config = parse_servers_config(c.text);
    ASSERT_FALSE(config) << c.text;
    EXPECT_EQ(config.error(), c.error) << c.text;
  }
}

TEST(Registry, NestingIsLimitedEvenInIgnoredMembers) {
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  auto config = parse_servers_config(R"({"servers":{},"x":)" + deep + "}");
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error(), "recursion limit exceeded at line 1 column 145");
}

}  // namespace
}  // namespace quorvel
