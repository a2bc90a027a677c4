#include "src/auth/tokens/token_record.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/json/reader.h"
#include "src/auth/tokens/token_expiry.h"
#include "tests/unit/support/printers.h"

namespace quorvel::auth {
namespace {

Tokens full_record() {
  Tokens tokens;
  tokens.access_token = "at";
  tokens.refresh_token = "rt";
  tokens.expires_at = 1700000000;
  tokens.token_endpoint = "https://auth.example.test/token";
  tokens.client_id = "client";
  tokens.resource = "https://mcp.example.test/mcp";
  return tokens;
}

TEST(TokenRecordWrite, IsCompactInFixedOrderWithNullsForAbsentOptionals) {
  Tokens tokens = full_record();
  EXPECT_EQ(write_token_record(tokens),
            R"({"access_token":"at","refresh_token":"rt","expires_at":1700000000,)"
            R"("token_endpoint":"https://auth.example.test/token","client_id":"client",)"
            R"("resource":"https://mcp.example.test/mcp"})");

  tokens.refresh_token.reset();
  tokens.expires_at.reset();
  EXPECT_EQ(write_token_record(tokens),
            R"({"access_token":"at","refresh_token":null,"expires_at":null,)"
            R"("token_endpoint":"https://auth.example.test/token","client_id":"client",)"
            R"("resource":"https://mcp.example.test/mcp"})");
}

// An issuer and a scope come after the other members, the issuer first, and
// only when known: a record without them keeps the six members every reader
// of the format needs. A null one reads as absent; any other shape, or a
// second copy, makes the record unreadable.
TEST(TokenRecordWrite, AnIssuerAndAScopeComeLastAndOnlyWhenKnown) {
  const std::string base = R"({"access_token":"at","refresh_token":"rt","expires_at":1700000000,)"
                           R"("token_endpoint":"https://auth.example.test/token",)"
                           R"("client_id":"client","resource":"https://mcp.example.test/mcp")";
  const struct {
    std::optional<std::string> issuer;
    std::optional<std::string> scope;
    std::string tail;
  } written[] = {
      {std::nullopt, std::nullopt, "}"},
      {"https://auth.example.test/tenant", std::nullopt,
       R"(,"issuer":"https://auth.example.test/tenant"})"},
      {std::nullopt, "mcp:tools mcp:admin", R"(,"scope":"mcp:tools mcp:admin"})"},
      {"https://i.test", "a", R"(,"issuer":"https://i.test","scope":"a"})"},
      {"https://i.test", std::nullopt, R"(,"issuer":"https://i.test"})"},
      {std::nullopt, "", R"(,"scope":""})"},
  };
  for (const auto& c : written) {
    Tokens tokens = full_record();
    tokens.issuer = c.issuer;
    tokens.scope = c.scope;
    const std::string text = write_token_record(tokens);
    EXPECT_EQ(text, base + c.tail);
    EXPECT_EQ(read_token_record(text), tokens) << text;
  }

  // Members added to a record without either: whether it still reads, as
  // the same record.
  const struct {
    const char* members;
    bool reads;
  } read[] = {
      {R"(,"issuer":null)", true},   {R"(,"issuer":1)", false},
      {R"(,"issuer":["x"])", false}, {R"(,"issuer":"a","issuer":"a")", false},
      {R"(,"scope":null)", true},    {R"(,"scope":1)", false},
      {R"(,"scope":["a"])", false},  {R"(,"scope":"a","scope":"a")", false},
  };
  for (const auto& c : read) {
    std::string text = write_token_record(full_record());
    text.insert(text.size() - 1, c.members);
    EXPECT_EQ(read_token_record(text), c.reads ? std::optional(full_record()) : std::nullopt)
        << text;
  }
}

// A client secret goes right after client_id with the way it is shown, and
// only for a client that has one: records of public clients keep their text.
TEST(TokenRecordWrite, AClientSecretFollowsTheClientIdWithItsMethod) {
  Tokens tokens = full_record();
  tokens.issuer = "https://auth.example.test/tenant";
  tokens.client_secret = ClientSecret{"s:e\"cret", ClientAuthMethod::post};
  const std::string text = write_token_record(tokens);
  EXPECT_EQ(text,
            R"({"access_token":"at","refresh_token":"rt","expires_at":1700000000,)"
            R"("token_endpoint":"https://auth.example.test/token","client_id":"client",)"
            R"("client_secret":"s:e\"cret","token_endpoint_auth_method":"client_secret_post",)"
            R"("resource":"https://mcp.example.test/mcp",)"
            R"("issuer":"https://auth.example.test/tenant"})");
  EXPECT_EQ(read_token_record(text), tokens);
  tokens.client_secret->method = ClientAuthMethod::basic;
  EXPECT_EQ(read_token_record(write_token_record(tokens)), tokens);

  const std::string plain = write_token_record(full_record());
  EXPECT_EQ(plain.find("client_secret"), std::string::npos);
  EXPECT_EQ(plain.find("token_endpoint_auth_method"), std::string::npos);
}

TEST(TokenRecordRead, ASecretIsKeptOnlyWithAMethodTheBridgeSpeaks) {
  const auto with = [](const std::string& members) {
    std::string text = write_token_record(full_record());
    text.insert(text.size() - 1, members);
    return read_token_record(text);
  };
  // Null members read as absent.
  EXPECT_EQ(with(R"(,"client_secret":null)"), full_record());
  EXPECT_EQ(with(R"(,"client_secret":null,"token_endpoint_auth_method":null)"), full_record());
  for (
      const std::string bad : {
          R"(,"client_secret":"s")",
          R"(,"token_endpoint_auth_method":"client_secret_basic")",
          R"(,"client_secret":"s","token_endpoint_auth_method":"none")",
          R"(,"client_secret":"s","token_endpoint_auth_method":"private_key_jwt")",
          R"(,"client_secret":"s","token_endpoint_auth_method":1)",
          R"(,"client_secret":1,"token_endpoint_auth_method":"client_secret_basic")",
          R"(,"client_secret":"s","client_secret":"s","token_endpoint_auth_method":"client_secret_post")",
      }) {
    EXPECT_EQ(with(bad), std::nullopt) << bad;
  }
}

TEST(TokenRecordWrite, EscapesLikeJsonAndKeepsNonAsciiAsUtf8) {
  Tokens tokens = full_record();
  tokens.access_token = "quote\" backslash\\ slash/ tab\t nl\n ctrl\x01";
  tokens.resource = "https://\xc3\xa9xample.test/m\xe2\x82\xac";
  tokens.expires_at = std::numeric_limits<std::uint64_t>::max();
  const std::string text = write_token_record(tokens);
  EXPECT_NE(text.find(R"("access_token":"quote\" backslash\\ slash/ tab\t nl\n ctrl\u0001")"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"resource\":\"https://\xc3\xa9xample.test/m\xe2\x82\xac\""),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"expires_at\":18446744073709551615,"), std::string::npos) << text;
  EXPECT_EQ(read_token_record(text), tokens);
}

TEST(TokenRecordRead, RoundTripsEveryShapeOfRecord) {
  Tokens without_optionals = full_record();
  without_optionals.refresh_token.reset();
  without_optionals.expires_at.reset();
  Tokens expired = full_record();
  expired.expires_at = 0;
  Tokens odd_strings = full_record();
  odd_strings.access_token = "";
  odd_strings.client_id = "\xe5\xae\xa2\xe6\x88\xb7 \"id\"";
  for (const Tokens& tokens : {full_record(), without_optionals, expired, odd_strings}) {
    const std::string text = write_token_record(tokens);
    SCOPED_TRACE(text);
    EXPECT_EQ(read_token_record(text), tokens);
  }
}

TEST(TokenRecordRead, AppliesEveryReadingRule) {
  const std::string rest =
      R"("token_endpoint":"https://t.test/token","client_id":"c","resource":"https://r.test")";
  struct {
    std::string text;
    bool valid;
    std::optional<std::string> refresh_token;
    std::optional<std::uint64_t> expires_at;
  } cases[] = {
      // Optionals: null and missing mean absent.
      {R"({"access_token":"a","refresh_token":null,)" + rest + "}", true, {}, {}},
      {R"({"access_token":"a",)" + rest + "}", true, {}, {}},
      {R"({"access_token":"a","expires_at":null,)" + rest + "}", true, {}, {}},
      {R"({"access_token":"a","refresh_token":"r","expires_at":5,)" + rest + "}", true, "r", 5},
      {R"({"access_token":"a","expires_at":18446744073709551615,)" + rest + "}",
       true,
       {},
       18446744073709551615ull},
      // Members in any order, unknown members (of any shape) ignored.
      {"{" + rest + R"(,"scopes":"x y","extra":{"access_token":1,"a":[1,{"b":null}]},)" +
           R"("access_token":"a"})",
       true,
       {},
       {}},
      // White space around and between tokens, but only white space after.
      {" \n{ \"access_token\" : \"a\" ,\t" + rest + " }\r\n ", true, {}, {}},
      {R"({"access_token":"a",)" + rest + "} x", false, {}, {}},
      {R"({"access_token":"a",)" + rest + "}{}", false, {}, {}},
      // Required members present and strings.
      {"{" + rest + "}", false, {}, {}},
      {R"({"access_token":null,)" + rest + "}", false, {}, {}},
      {R"({"access_token":7,)" + rest + "}", false, {}, {}},
      {R"({"access_token":"a","token_endpoint":"t","client_id":"c"})", false, {}, {}},
      {R"({"access_token":"a","token_endpoint":"t","client_id":["c"],"resource":"r"})",
       false,
       {},
       {}},
      {R"({"access_token":"a","token_endpoint":{},"client_id":"c","resource":"r"})", false, {}, {}},
      // refresh_token: string or null only.
      {R"({"access_token":"a","refresh_token":1,)" + rest + "}", false, {}, {}},
      {R"({"access_token":"a","refresh_token":false,)" + rest + "}", false, {}, {}},
      // expires_at: an unsigned 64-bit integer or null only.
      {R"({"access_token":"a","expires_at":-1,)" + rest + "}", false, {}, {}},
      {R"({"access_token":"a","expires_at":1.5,)" + rest + "}", false, {}, {}},
      {R"({"access_token":"a","expires_at":1.0,)" + rest + "}", false, {}, {}},
      {R"({"access_token":"a","expires_at":1e3,)" + rest + "}", false, {}, {}},
      {R"({"access_token":"a","expires_at":18446744073709551616,)" + rest + "}", false, {}, {}},
      {R"({"access_token":"a","expires_at":"5",)" + rest + "}", false, {}, {}},
      // A known member twice, even with the same value.
      {R"({"access_token":"a","access_token":"a",)" + rest + "}", false, {}, {}},
      {R"({"access_token":"a","refresh_token":null,"refresh_token":"r",)" + rest + "}",
       false,
       {},
       {}},
      // Unknown members may repeat.
      {R"({"access_token":"a","x":1,"x":2,)" + rest + "}", true, {}, {}},
      // Not an object, or not JSON.
      {R"([{"access_token":"a",)" + rest + "}]", false, {}, {}},
      {"\"text\"", false, {}, {}},
      {"", false, {}, {}},
      {R"({"access_token":"a",)" + rest, false, {}, {}},
      {"{\"access_token\":\"\xff\"," + rest + "}", false, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<Tokens> expected =
        c.valid ? std::optional(Tokens{"a", c.refresh_token, c.expires_at, "https://t.test/token",
                                       "c", "https://r.test"})
                : std::nullopt;
    EXPECT_EQ(read_token_record(c.text), expected);
  }
}

TEST(TokensFromResponse, TakesTokensAndALifetimeFromTheReply) {
  constexpr std::uint64_t kNow = 1700000000;
  struct {
    const char* reply;
    std::optional<std::string> refresh_token;
    std::optional<std::uint64_t> expires_at;
  } cases[] = {
      {R"({"access_token":"a","refresh_token":"r","expires_in":600})", "r", kNow + 570},
      {R"({"access_token":"a","expires_in":31})", {}, kNow + 1},
      {R"({"access_token":"a","expires_in":30})", {}, kNow},
      {R"({"access_token":"a","expires_in":20})", {}, kNow},
      {R"({"access_token":"a","expires_in":0})", {}, kNow},
      // Only a non-negative integer written as one counts.
      {R"({"access_token":"a","expires_in":600.0})", {}, {}},
      {R"({"access_token":"a","expires_in":6e2})", {}, {}},
      {R"({"access_token":"a","expires_in":"600"})", {}, {}},
      {R"({"access_token":"a","expires_in":-600})", {}, {}},
      {R"({"access_token":"a","expires_in":18446744073709551616})", {}, {}},
      {R"({"access_token":"a","expires_in":null})", {}, {}},
      {R"({"access_token":"a"})", {}, {}},
      // refresh_token only when it is a string.
      {R"({"access_token":"a","refresh_token":null})", {}, {}},
      {R"({"access_token":"a","refresh_token":42})", {}, {}},
      // Whatever else the reply says is ignored.
      {R"({"access_token":"a","token_type":"mac","scopes":"x","expires_in":90})", {}, kNow + 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    const auto reply = json::parse(c.reply);
    ASSERT_TRUE(reply.ok()) << reply.error();
    const auto tokens =
        tokens_from_response(*reply, "https://t.test/token", "client", "https://r.test/mcp", kNow);
    ASSERT_TRUE(tokens.ok()) << tokens.error();
    EXPECT_EQ(*tokens, (Tokens{"a", c.refresh_token, c.expires_at, "https://t.test/token", "client",
                               "https://r.test/mcp"}));
  }
}

TEST(TokensFromResponse, KeepsTheScopeOnlyWhenItIsAString) {
  const struct {
    const char* reply;
    std::optional<std::string> scope;
  } cases[] = {
      {R"({"access_token":"a","scope":"mcp:tools mcp:admin"})", "mcp:tools mcp:admin"},
      {R"({"access_token":"a","scope":""})", ""},
      {R"({"access_token":"a"})", std::nullopt},
      {R"({"access_token":"a","scope":null})", std::nullopt},
      {R"({"access_token":"a","scope":["mcp:tools"]})", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto reply = json::parse(c.reply);
    ASSERT_TRUE(reply.ok()) << reply.error();
    const auto tokens = tokens_from_response(*reply, "t", "c", "r", 0);
    ASSERT_TRUE(tokens.ok()) << tokens.error();
    EXPECT_EQ(tokens->scope, c.scope) << c.reply;
  }
}

TEST(TokensFromResponse, LifetimeOfAValueBuiltInCodeCountsToo) {
  const json::Value reply = {{"access_token", "a"}, {"expires_in", 600}};
  const auto tokens = tokens_from_response(reply, "t", "c", "r", 100);
  ASSERT_TRUE(tokens.ok());
  EXPECT_EQ(tokens->expires_at, 670u);
}

// The errors name what is wrong and never show the reply: it holds tokens.
TEST(TokensFromResponse, ReplyWithoutAUsableAccessTokenIsAnErrorThatShowsNoReply) {
  const std::string unusable(kUnusableAccessToken);
  struct {
    std::string reply;
    std::string error;
  } cases[] = {
      {R"({"error_description":"bad code","error":"invalid_grant","refresh_token":"rt-secret"})",
       "no access_token in token response"},
      {R"({"access_token":12345, "expires_in":600})", "no access_token in token response"},
      {R"({"access_token":null})", "no access_token in token response"},
      {R"(["access_token"])", "no access_token in token response"},
      {R"("access_token")", "no access_token in token response"},
      {"{\"z\":\"\xc3\xa9\",\"a\":{\"c\":1,\"b\":2}}", "no access_token in token response"},
      // Tokens that cannot be sent in the Authorization header.
      {R"({"access_token":"","refresh_token":"rt-secret"})", unusable},
      {R"({"access_token":"at-secret\r\nX-Injected: 1","refresh_token":"rt-secret"})", unusable},
      {R"({"access_token":"at-secret\n","refresh_token":"rt-secret"})", unusable},
      {R"({"access_token":"at-secret\u0000","refresh_token":"rt-secret"})", unusable},
      {R"({"access_token":"at-secret\u007f"})", unusable},
      {R"({"access_token":"at-secret\u001b[2J"})", unusable},
      {R"({"access_token":"at-secr\u00e9t"})", unusable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    const auto reply = json::parse(c.reply);
    ASSERT_TRUE(reply.ok()) << reply.error();
    const auto tokens = tokens_from_response(*reply, "t", "c", "r", 0);
    ASSERT_FALSE(tokens.ok());
    EXPECT_EQ(tokens.error(), c.error);
  }
  // Tabs, spaces and every visible ASCII character can be sent.
  std::string visible = "\t ";
  for (char c = '!'; c <= '~'; ++c) visible += c;
  const auto tokens =
      tokens_from_response(json::Value{{"access_token", visible}}, "t", "c", "r", 0);
  ASSERT_TRUE(tokens.ok()) << tokens.error();
  EXPECT_EQ(tokens->access_token, visible);
}

TEST(TokenExpiry, UsableWhileMoreThanSixtySecondsAreLeft) {
  constexpr std::uint64_t kNow = 1700000000;
  Tokens tokens = full_record();
  struct {
    std::optional<std::uint64_t> expires_at;
    bool usable;
  } cases[] = {
      {{}, true},    {kNow + 61, true}, {kNow + 60, false},
      {kNow, false}, {0, false},        {std::numeric_limits<std::uint64_t>::max(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expires_at ? std::to_string(*c.expires_at) : "absent");
    tokens.expires_at = c.expires_at;
    EXPECT_EQ(is_usable(tokens, kNow), c.usable);
  }
}

TEST(TokenExpiry, LifetimesNeverWrapAround) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(expires_at_for(kMax, 1700000000), kMax);
  EXPECT_EQ(expires_at_for(kMax, 0), kMax - 30);
}

}  // namespace
}  // namespace quorvel::auth
