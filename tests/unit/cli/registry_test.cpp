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

TEST(Registry, AnOauthObjectNamesAPreRegisteredClient) {
  using auth::ConfiguredClient;
  struct {
    std::string entry;
    std::optional<ConfiguredClient> oauth;
  } cases[] = {
      {R"({"url":"u"})", std::nullopt},
      {R"({"url":"u","oauth":{"client_id":"c"}})", ConfiguredClient{"c"}},
      {R"({"oauth":{"scope":"s","client_id":"c","client_secret":"k"},"url":"u"})",
       ConfiguredClient{"c", "k", "s"}},
      {R"({"url":"u","oauth":{"client_id":"c","scope":""}})",
       ConfiguredClient{"c", std::nullopt, ""}},
      // Other members stay ignored, whatever they hold.
      {R"({"url":"u","oauth":{"client_id":"c\u00e9","extra":{"client_id":1}},"name":[1]})",
       ConfiguredClient{"c\xC3\xA9"}},
      {R"(["u"])", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string text = R"({"servers":{"a":)" + c.entry + "}}";
    auto config = parse_servers_config(text);
    ASSERT_TRUE(config) << text << ": " << config.error();
    EXPECT_EQ(config->servers.at("a").url, "u") << text;
    EXPECT_EQ(config->servers.at("a").oauth, c.oauth) << text;
  }
}

TEST(Registry, AnOauthObjectMayNameAClientMetadataDocument) {
  using auth::ConfiguredClient;
  struct {
    std::string entry;
    std::optional<ConfiguredClient> oauth;
    std::optional<std::string> document;
  } cases[] = {
      {R"({"url":"u"})", std::nullopt, std::nullopt},
      // Alone, without a pre-registered client.
      {R"({"url":"u","oauth":{"client_metadata_url":"https://x.example/c.json"}})", std::nullopt,
       "https://x.example/c.json"},
      // Empty: no document for this server, whatever the build names.
      {R"({"url":"u","oauth":{"client_metadata_url":""}})", std::nullopt, ""},
      {R"({"url":"u","oauth":{"client_metadata_url":"https://x.example/c.json","client_id":"c"}})",
       ConfiguredClient{"c"}, "https://x.example/c.json"},
      {R"({"url":"u","oauth":{"client_id":"c"}})", ConfiguredClient{"c"}, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string text = R"({"servers":{"a":)" + c.entry + "}}";
    auto config = parse_servers_config(text);
    ASSERT_TRUE(config) << text << ": " << config.error();
    EXPECT_EQ(config->servers.at("a").oauth, c.oauth) << text;
    EXPECT_EQ(config->servers.at("a").client_metadata_url, c.document) << text;
  }
}

TEST(Registry, ABadOauthObjectNamesItsServer) {
  struct {
    std::string entry;
    std::string error;
  } cases[] = {
      // The value of a misplaced secret is never shown, only its type.
      {R"({"url":"u","oauth":"c"})",
       "server `srv`: invalid type: string, expected an object with a client_id at line 1 "
       "column 40"},
      {R"({"url":"u","oauth":987654321987})",
       "server `srv`: invalid type: integer, expected an object with a client_id at line 1 "
       "column 49"},
      {R"({"url":"u","oauth":{"client_id":"c","client_secret":987654321987}})",
       "server `srv`: invalid type: integer, expected a string for oauth.client_secret at line 1 "
       "column 82"},
      {R"({"url":"u","oauth":{"client_id":"c","client_secret":-9.87e3}})",
       "server `srv`: invalid type: floating point, expected a string for oauth.client_secret at "
       "line 1 column 77"},
      {R"({"url":"u","oauth":["c"]})",
       "server `srv`: invalid type: sequence, expected an object with a client_id at line 1 "
       "column 38"},
      {R"({"url":"u","oauth":null})",
       "server `srv`: invalid type: null, expected an object with a client_id at line 1 column 41"},
      {R"({"url":"u","oauth":{}})",
       "server `srv`: missing field `oauth.client_id` at line 1 column 39"},
      {R"({"url":"u","oauth":{"client_id":""}})",
       "server `srv`: oauth.client_id is empty at line 1 column 53"},
      {R"({"url":"u","oauth":{"client_id":7}})",
       "server `srv`: invalid type: integer `7`, expected a string for oauth.client_id at line 1 "
       "column 51"},
      {R"({"url":"u","oauth":{"client_id":"c","client_secret":false}})",
       "server `srv`: invalid type: boolean `false`, expected a string for oauth.client_secret at "
       "line 1 column 75"},
      {R"({"url":"u","oauth":{"client_id":"c","scope":["a"]}})",
       "server `srv`: invalid type: sequence, expected a string for oauth.scope at line 1 column "
       "63"},
      {R"({"url":"u","oauth":{"client_id":"c","client_id":"d"}})",
       "server `srv`: duplicate field `oauth.client_id` at line 1 column 65"},
      {R"({"url":"u","oauth":{"client_id":"c"},"oauth":{"client_id":"c"}})",
       "server `srv`: duplicate field `oauth` at line 1 column 62"},
      {R"({"url":"u","oauth":{"client_metadata_url":1}})",
       "server `srv`: invalid type: integer `1`, expected a string for oauth.client_metadata_url "
       "at line 1 column 61"},
      {R"({"url":"u","oauth":{"client_metadata_url":"a","client_metadata_url":"b"}})",
       "server `srv`: duplicate field `oauth.client_metadata_url` at line 1 column 85"},
  };
  for (const auto& c : cases) {
    const std::string text = R"({"servers":{"srv":)" + c.entry + "}}";
    auto config = parse_servers_config(text);
    ASSERT_FALSE(config) << text;
    EXPECT_EQ(config.error(), c.error) << text;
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
