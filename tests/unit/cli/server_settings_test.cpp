// The members of a servers.json entry beyond its URL and pre-registered
// client: `headers`, oauth.redirect_port and oauth.resource, and the headers'
// ${NAME} references filled in from the environment.
#include <gtest/gtest.h>

#include <map>

#include "src/configured_headers.h"
#include "src/registry.h"

namespace quorvel {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

Headers pairs_of(const std::vector<http::Header>& headers) {
  Headers pairs;
  for (const auto& header : headers) pairs.emplace_back(header.name, header.value);
  return pairs;
}

TEST(ServerSettings, AnEntryReadsItsHeadersAndLoginSettings) {
  struct {
    std::string entry;
    Headers headers;
    std::optional<std::uint16_t> redirect_port;
    bool send_resource;
    bool has_client;
  } cases[] = {
      {R"({"url":"u"})", {}, std::nullopt, true, false},
      {R"({"url":"u","headers":{}})", {}, std::nullopt, true, false},
      // Order and letter case are kept; values stay as written until used.
      {R"({"url":"u","headers":{"X-Api-Key":"${KEY}","user-agent":"mine/1 x"}})",
       {{"X-Api-Key", "${KEY}"}, {"user-agent", "mine/1 x"}},
       std::nullopt,
       true,
       false},
      {R"({"headers":{"Authorization":"Bearer $x and ${Y_2}"},"url":"u"})",
       {{"Authorization", "Bearer $x and ${Y_2}"}},
       std::nullopt,
       true,
       false},
      // Bytes past ASCII and tabs are values too.
      {R"({"url":"u","headers":{"X-Name":"caf\u00e9\tb"}})",
       {{"X-Name", "caf\xC3\xA9\tb"}},
       std::nullopt,
       true,
       false},
      // The login settings alone need no client_id.
      {R"({"url":"u","oauth":{"redirect_port":8976}})", {}, 8976, true, false},
      {R"({"url":"u","oauth":{"resource":false}})", {}, std::nullopt, false, false},
      {R"({"url":"u","oauth":{"resource":true,"redirect_port":1}})", {}, 1, true, false},
      {R"({"url":"u","oauth":{"client_id":"c","redirect_port":65535,"resource":false}})",
       {},
       65535,
       false,
       true},
      {R"({"url":"u","headers":{"X-Api-Key":"k"},"oauth":{"client_id":"c"}})",
       {{"X-Api-Key", "k"}},
       std::nullopt,
       true,
       true},
  };
  for (const auto& c : cases) {
    const std::string text = R"({"servers":{"a":)" + c.entry + "}}";
    auto config = parse_servers_config(text);
    ASSERT_TRUE(config) << text << ": " << config.error();
    const ServerEntry& entry = config->servers.at("a");
    EXPECT_EQ(pairs_of(entry.headers), c.headers) << text;
    EXPECT_EQ(entry.redirect_port, c.redirect_port) << text;
    EXPECT_EQ(entry.send_resource, c.send_resource) << text;
    EXPECT_EQ(entry.oauth.has_value(), c.has_client) << text;
  }
}

TEST(ServerSettings, ABadMemberIsRefusedWithItsServerAndMemberNamed) {
  struct {
    std::string entry;
    std::string error;
  } cases[] = {
      {R"({"url":"u","headers":["a"]})",
       "server `srv`: invalid type: sequence, expected a map of header names to strings for "
       "`headers` at line 1 column 40"},
      // A misplaced value may be the secret itself: named by its type only.
      {R"({"url":"u","headers":"X-Api-Key: k"})",
       "server `srv`: invalid type: string, expected a map of header names to "
       "strings for `headers` at line 1 column 53"},
      {R"({"url":"u","headers":{"X-Api-Key":1}})",
       "server `srv`: invalid type: integer, expected a string for headers.X-Api-Key at line 1 "
       "column 53"},
      {R"({"url":"u","headers":{"X-Api-Key":{"v":"k"}}})",
       "server `srv`: invalid type: map, expected a string for headers.X-Api-Key at line 1 column "
       "53"},
      {R"({"url":"u","headers":{},"headers":{}})",
       "server `srv`: duplicate field `headers` at line 1 column 51"},
      {R"({"url":"u","headers":{"X-Key":"a","x-key":"b"}})",
       "server `srv`: duplicate field `headers.x-key` at line 1 column 59"},
      // Names the bridge or its HTTP client sets itself, in any letter case.
      {R"({"url":"u","headers":{"content-type":"text/plain"}})",
       "server `srv`: headers: `content-type` is set by the bridge itself at line 1 column 54"},
      {R"({"url":"u","headers":{"Accept":"*/*"}})",
       "server `srv`: headers: `Accept` is set by the bridge itself at line 1 column 48"},
      {R"({"url":"u","headers":{"Mcp-Session-Id":"s"}})",
       "server `srv`: headers: `Mcp-Session-Id` is set by the bridge itself at line 1 column 56"},
      {R"({"url":"u","headers":{"MCP-Protocol-Version":"2025-06-18"}})",
       "server `srv`: headers: `MCP-Protocol-Version` is set by the bridge itself at line 1 "
       "column 62"},
      {R"({"url":"u","headers":{"mcp-method":"x"}})",
       "server `srv`: headers: `mcp-method` is set by the bridge itself at line 1 column 52"},
      {R"({"url":"u","headers":{"Host":"h"}})",
       "server `srv`: headers: `Host` is set by the bridge itself at line 1 column 46"},
      {R"({"url":"u","headers":{"Content-Length":"1"}})",
       "server `srv`: headers: `Content-Length` is set by the bridge itself at line 1 column 56"},
      {R"({"url":"u","headers":{"Transfer-Encoding":"chunked"}})",
       "server `srv`: headers: `Transfer-Encoding` is set by the bridge itself at line 1 column "
       "59"},
      // Names that are not HTTP tokens.
      {R"({"url":"u","headers":{"X Key":"k"}})",
       "server `srv`: headers: `X Key` is not a valid header name at line 1 column 47"},
      {R"({"url":"u","headers":{"X-Key:":"k"}})",
       "server `srv`: headers: `X-Key:` is not a valid header name at line 1 column 48"},
      {R"({"url":"u","headers":{"":"k"}})",
       "server `srv`: headers: `` is not a valid header name at line 1 column 42"},
      // Values are never quoted: they may be secrets.
      {R"({"url":"u","headers":{"X-Key":"secret\r\nX-Other: 1"}})",
       "server `srv`: headers.X-Key: the value holds a character a header value cannot carry at "
       "line 1 column 70"},
      {R"({"url":"u","headers":{"X-Key":"secret\u0000"}})",
       "server `srv`: headers.X-Key: the value holds a character a header value cannot carry at "
       "line 1 column 62"},
      {R"({"url":"u","headers":{"X-Key":"secret${KEY"}})",
       "server `srv`: headers.X-Key: `${` without a closing `}` at line 1 column 61"},
      {R"({"url":"u","headers":{"X-Key":"${}"}})",
       "server `srv`: headers.X-Key: `${…}` must name an environment variable (letters, digits "
       "and `_`) at line 1 column 53"},
      {R"({"url":"u","headers":{"X-Key":"${1KEY}"}})",
       "server `srv`: headers.X-Key: `${…}` must name an environment variable (letters, digits "
       "and `_`) at line 1 column 57"},
      // A configured Authorization replaces OAuth.
      {R"({"url":"u","headers":{"authorization":"Bearer k"},"oauth":{"client_id":"c"}})",
       "server `srv`: `oauth` cannot be used with an Authorization header in `headers` at line 1 "
       "column 94"},
      // The login settings.
      {R"({"url":"u","oauth":{"redirect_port":0}})",
       "server `srv`: invalid value: integer `0`, expected a port number from 1 to 65535 for "
       "oauth.redirect_port at line 1 column 55"},
      {R"({"url":"u","oauth":{"redirect_port":65536}})",
       "server `srv`: invalid value: integer `65536`, expected a port number from 1 to 65535 for "
       "oauth.redirect_port at line 1 column 59"},
      {R"({"url":"u","oauth":{"redirect_port":-80}})",
       "server `srv`: invalid value: integer `-80`, expected a port number from 1 to 65535 for "
       "oauth.redirect_port at line 1 column 57"},
      {R"({"url":"u","oauth":{"redirect_port":"8080"}})",
       "server `srv`: invalid type: string \"8080\", expected a port number from 1 to 65535 for "
       "oauth.redirect_port at line 1 column 60"},
      {R"({"url":"u","oauth":{"redirect_port":80.5}})",
       "server `srv`: invalid type: floating point `80.5`, expected a port number from 1 to 65535 "
       "for oauth.redirect_port at line 1 column 58"},
      {R"({"url":"u","oauth":{"resource":"no"}})",
       "server `srv`: invalid type: string \"no\", expected a boolean for oauth.resource at line 1 "
       "column 53"},
      {R"({"url":"u","oauth":{"resource":false,"resource":false}})",
       "server `srv`: duplicate field `oauth.resource` at line 1 column 65"},
      {R"({"url":"u","oauth":{"redirect_port":1,"redirect_port":2}})",
       "server `srv`: duplicate field `oauth.redirect_port` at line 1 column 71"},
      // A secret or scope still needs the client it belongs to.
      {R"({"url":"u","oauth":{"resource":false,"scope":"s"}})",
       "server `srv`: missing field `oauth.client_id` at line 1 column 67"},
  };
  for (const auto& c : cases) {
    const std::string text = R"({"servers":{"srv":)" + c.entry + "}}";
    auto config = parse_servers_config(text);
    ASSERT_FALSE(config) << text;
    EXPECT_EQ(config.error(), c.error) << text;
  }
}

TEST(ServerSettings, VariablesAreFilledInFromTheEnvironment) {
  const std::map<std::string, std::string> environment = {
      {"KEY", "k-123"}, {"EMPTY", ""}, {"_A1", "a"}, {"BROKEN", "x\r\nInjected: 1"}};
  const EnvironmentLookup lookup = [&](const std::string& name) -> std::optional<std::string> {
    const auto found = environment.find(name);
    if (found == environment.end()) return std::nullopt;
    return found->second;
  };
  struct {
    std::string value;
    std::string expanded;  // or the error
    bool ok;
  } cases[] = {
      {"${KEY}", "k-123", true},
      {"Bearer ${KEY}", "Bearer k-123", true},
      {"${KEY}${_A1}-${EMPTY}.", "k-123a-.", true},
      {"$KEY and $ and {KEY} and $${_A1}", "$KEY and $ and {KEY} and $a", true},
      {"plain", "plain", true},
      {"${MISSING}", "server `srv`: headers.X-Key: environment variable `MISSING` is not set",
       false},
      {"a${KEY}${MISSING}",
       "server `srv`: headers.X-Key: environment variable `MISSING` is not set", false},
      {"${BROKEN}",
       "server `srv`: headers.X-Key: environment variable `BROKEN` holds a character a header "
       "value cannot carry",
       false},
  };
  for (const auto& c : cases) {
    auto expanded = expand_headers("srv", {{"X-Key", c.value}}, lookup);
    ASSERT_EQ(expanded.ok(), c.ok) << c.value;
    if (c.ok) {
      EXPECT_EQ(pairs_of(*expanded), (Headers{{"X-Key", c.expanded}})) << c.value;
    } else {
      EXPECT_EQ(expanded.error(), c.expanded) << c.value;
    }
  }
}

TEST(ServerSettings, AnEntrysSettingsCarryItsExpandedHeaders) {
  auto config = parse_servers_config(
      R"({"servers":{"a":{"url":"u","headers":{"Authorization":"Bearer ${T}"},)"
      R"("oauth":{"redirect_port":9000,"resource":false}}}})");
  ASSERT_FALSE(config);  // oauth beside a configured Authorization
  config = parse_servers_config(R"({"servers":{"a":{"url":"u","headers":{"X-T":"${T}"},)"
                                R"("oauth":{"redirect_port":9000,"resource":false}}}})");
  ASSERT_TRUE(config) << config.error();
  const auto settings = settings_of("a", config->servers.at("a"), [](const std::string&) {
    return std::optional<std::string>("t");
  });
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_EQ(pairs_of(settings->headers), (Headers{{"X-T", "t"}}));
  EXPECT_EQ(settings->redirect_port, 9000);
  EXPECT_FALSE(settings->send_resource);
  EXPECT_FALSE(settings->has_fixed_authorization());
  EXPECT_TRUE((auth::ServerSettings{{{"authorization", "x"}}}.has_fixed_authorization()));
}

}  // namespace
}  // namespace quorvel
