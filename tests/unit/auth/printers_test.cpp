// The printers of the compared value types: a failed comparison shows every
// field by name, strings quoted, absent optionals as such.
#include "tests/unit/support/printers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/json/value.h"

namespace quorvel {
namespace {

using ::testing::PrintToString;

TEST(Printers, TokensShowEveryFieldByName) {
  // The initialiser follows the declaration order, where the client secret comes last; the printed
  // text places it after client_id instead.
  const auth::Tokens tokens{"at",
                            "rt",
                            1700000000,
                            "https://as.test/token",
                            "client",
                            "https://mcp.test/",
                            "https://as.test/t",
                            "mcp:tools",
                            auth::ClientSecret{"s", auth::ClientAuthMethod::post}};
  // Parentheses mark an optional field, so a present value reads ("rt") and a plain one "at". The
  // raw string with the x delimiter is needed because its text contains )" itself.
  EXPECT_EQ(PrintToString(tokens),
            R"(Tokens{access_token: "at", refresh_token: ("rt"), expires_at: (1700000000), )"
            R"(token_endpoint: "https://as.test/token", client_id: "client", )"
            R"x(client_secret: ("s (client_secret_post)"), resource: "https://mcp.test/", )x"
            R"(issuer: ("https://as.test/t"), scope: ("mcp:tools")})");
  // The members left out at the end, issuer, scope and client secret, default to absent. The
  // newline in the token must be printed as an escape, keeping the output on one line.
  const auth::Tokens bare{"at\n", std::nullopt, std::nullopt, "", "", ""};
  EXPECT_EQ(PrintToString(bare),
            R"(Tokens{access_token: "at\n", refresh_token: (nullopt), expires_at: (nullopt), )"
            R"(token_endpoint: "", client_id: "", client_secret: (nullopt), resource: "", )"
            R"(issuer: (nullopt), scope: (nullopt)})");
  // Wrapping the whole struct in an optional adds one more pair of parentheses around the same
  // text.
  EXPECT_EQ(PrintToString(std::optional<auth::Tokens>(bare)),
            R"((Tokens{access_token: "at\n", refresh_token: (nullopt), expires_at: (nullopt), )"
            R"(token_endpoint: "", client_id: "", client_secret: (nullopt), resource: "", )"
            R"(issuer: (nullopt), scope: (nullopt)}))");
}

TEST(Printers, EndpointsVerdictsPagesAndFacts) {
  EXPECT_EQ(
      PrintToString(auth::AuthEndpoints{"https://as/a", "https://as/t", std::nullopt, "x y"}),
      R"(AuthEndpoints{authorization_endpoint: "https://as/a", token_endpoint: "https://as/t", )"
      R"(registration_endpoint: (nullopt), scope: ("x y")})");
  // The kind is printed by its enumerator's name, not as a number.
  EXPECT_EQ(
      PrintToString(auth::CallbackVerdict{auth::CallbackVerdict::Kind::error, "access_denied"}),
      R"(CallbackVerdict{kind: error, value: "access_denied"})");
  EXPECT_EQ(PrintToString(auth::CallbackPage{400, "Authorization failed: x"}),
            R"(CallbackPage{status: 400, message: "Authorization failed: x"})");
  proxy::MessageFacts facts;
  // The id is printed as its JSON text and then quoted as a string, so the JSON string a shows as
  // "\"a\"". That keeps it distinct from a number, whose JSON text has no inner quotes.
  facts.id = json::Value("a");
  facts.has_method = true;
  EXPECT_EQ(PrintToString(facts),
            R"(MessageFacts{id: "\"a\"", has_method: true, is_initialize: false, modern: false})");
  // An absent id shows as (nullopt), though a present one has no parentheses.
  EXPECT_EQ(
      PrintToString(proxy::MessageFacts{}),
      R"(MessageFacts{id: (nullopt), has_method: false, is_initialize: false, modern: false})");
}

TEST(Printers, ResultsShowTheValueOrTheFailure) {
  EXPECT_EQ(PrintToString(Result<std::string>("v")), R"(Ok("v"))");
  EXPECT_EQ(PrintToString(Result<std::string>(fail("no access"))), R"(Failure("no access"))");
  EXPECT_EQ(PrintToString(Result<int>(7)), "Ok(7)");
  // A Status carries no value, so success prints without parentheses.
  EXPECT_EQ(PrintToString(Status(Ok{})), "Ok");
  EXPECT_EQ(PrintToString(Status(fail("disk full"))), R"(Failure("disk full"))");
  // Success with nothing inside must not look like a failure: the outer parentheses belong to Ok,
  // the inner ones to the empty optional.
  EXPECT_EQ(PrintToString(Result<std::optional<auth::Tokens>>(std::nullopt)), "Ok((nullopt))");
}

}  // namespace
}  // namespace quorvel
