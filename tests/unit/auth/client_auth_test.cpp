// Client authentication: which way a client shows its secret, the Basic
// header's encoding, and the requests that carry it.
#include "src/auth/login/client_auth.h"

#include <gtest/gtest.h>

#include "core/json/reader.h"
#include "src/auth/urlencode.h"

namespace quorvel::auth {
namespace {

// The tables follow a client secret from the choice of its method to the request that shows it. A
// registration answer yields an id and perhaps a secret with its method, while a configured secret
// gets its method from the server's list. That pair then decides whether a token request carries
// an Authorization header, a body field or neither. The tests share no state and need no server,
// since form_post_as_client returns the request instead of sending it.
TEST(CredentialsFromRegistration, TheAnswersMethodDecidesWhateverWasAsked) {
  using enum ClientAuthMethod;
  const struct {
    std::string answer;
    std::optional<ClientSecret> secret;
  } cases[] = {
      {R"({"client_id":"c"})", std::nullopt},
      {R"({"client_id":"c","token_endpoint_auth_method":"none"})", std::nullopt},
      // A secret without a method, or with "none", is not used.
      {R"({"client_id":"c","client_secret":"s"})", std::nullopt},
      {R"({"client_id":"c","client_secret":"s","token_endpoint_auth_method":"none"})",
       std::nullopt},
      {R"({"client_id":"c","client_secret":"s","token_endpoint_auth_method":"client_secret_basic"})",
       ClientSecret{"s", basic}},
      {R"({"client_id":"c","client_secret":"s","token_endpoint_auth_method":"client_secret_post"})",
       ClientSecret{"s", post}},
      {R"({"client_id":"c","client_secret":"s","client_secret_expires_at":0,)"
       R"("token_endpoint_auth_method":"client_secret_post","registration_access_token":"r"})",
       ClientSecret{"s", post}},
  };
  for (const auto& c : cases) {
    // The parse result is dereferenced unchecked, so each row must be valid JSON.
    const auto credentials = credentials_from_registration(*json::parse(c.answer));
    ASSERT_TRUE(credentials) << c.answer << ": " << credentials.error();
    EXPECT_EQ(credentials->client_id, "c") << c.answer;
    EXPECT_EQ(credentials->secret, c.secret) << c.answer;
  }
}

// The messages are compared whole, so a secret such as "hidden" leaking into one would fail the
// test. An empty or non-string secret counts as none given, and an unknown method is an error even
// when a secret comes with it.
TEST(CredentialsFromRegistration, AnswersTheBridgeCannotUseAreErrorsThatShowNoSecret) {
  const struct {
    std::string answer;
    std::string error;
  } cases[] = {
      {R"({"client_secret":"hidden","token_endpoint_auth_method":"client_secret_basic"})",
       "no client_id in registration response"},
      {R"({"client_id":"c","client_secret":"hidden","token_endpoint_auth_method":"private_key_jwt"})",
       "client registration chose token_endpoint_auth_method `private_key_jwt`, which the bridge "
       "cannot use"},
      {R"({"client_id":"c","token_endpoint_auth_method":"client_secret_basic"})",
       "client registration chose client_secret_basic but gave no client_secret"},
      {R"({"client_id":"c","client_secret":"","token_endpoint_auth_method":"client_secret_post"})",
       "client registration chose client_secret_post but gave no client_secret"},
      {R"({"client_id":"c","client_secret":7,"token_endpoint_auth_method":"client_secret_post"})",
       "client registration chose client_secret_post but gave no client_secret"},
  };
  for (const auto& c : cases) {
    const auto credentials = credentials_from_registration(*json::parse(c.answer));
    ASSERT_FALSE(credentials) << c.answer;
    EXPECT_EQ(credentials.error(), c.error) << c.answer;
  }
}

// Post is chosen only when the list has it and lacks basic. No list, an empty list and a list with
// neither method all give basic, and the order of the names does not matter.
TEST(MethodForConfiguredSecret, BasicUnlessTheServerListsOnlyPost) {
  using enum ClientAuthMethod;
  using Names = std::vector<std::string>;
  const struct {
    std::optional<Names> supported;
    ClientAuthMethod method;
  } cases[] = {
      {std::nullopt, basic},
      {Names{}, basic},
      {Names{"client_secret_basic"}, basic},
      {Names{"client_secret_post", "client_secret_basic"}, basic},
      {Names{"none", "client_secret_post"}, post},
      {Names{"client_secret_post"}, post},
      {Names{"private_key_jwt", "none"}, basic},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(method_for_configured_secret(c.supported), c.method)
        << ::testing::PrintToString(c.supported);
  }
}

TEST(BasicAuthorization, Base64OfTheFormEncodedIdAndSecret) {
  // The first three rows cover each Base64 ending: 13 bytes end in "==", 6 bytes need no padding,
  // and 2 bytes end in a single "=".
  const struct {
    std::string id;
    std::string secret;
    std::string header;
  } cases[] = {
      {"client", "secret", "Basic Y2xpZW50OnNlY3JldA=="},  // "client:secret"
      {"abc", "de", "Basic YWJjOmRl"},                     // "abc:de", no padding
      {"a", "", "Basic YTo="},                             // "a:"
      // "my+client:p%3Aa%25ss%2Bw%C3%B6rd%7E": a ':' in the secret cannot end the
      // id, '%' and '+' are not taken for encodings, non-ASCII goes as UTF-8.
      {"my client", "p:a%ss+w\xC3\xB6rd~",
       "Basic bXkrY2xpZW50OnAlM0FhJTI1c3MlMkJ3JUMzJUI2cmQlN0U="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(basic_authorization(c.id, c.secret), c.header) << c.id << " / " << c.secret;
  }
}

TEST(FormPostAsClient, EachMethodShowsTheClientItsOwnWay) {
  using enum ClientAuthMethod;
  // client_id sits between two other fields so that the body shows where the client's own fields
  // go. The space in "c 1" and the "&=" in the secret would break the form if they were not
  // encoded.
  const std::vector<std::pair<std::string, std::string>> fields = {
      {"grant_type", "refresh_token"}, {"client_id", "c 1"}, {"resource", "r"}};
  // Post puts client_secret right after client_id. Basic takes client_id out of the body, because
  // the header already carries it. Without a secret, the id in the body is all that names the
  // client.
  const struct {
    std::optional<ClientSecret> secret;
    std::string body;
    std::optional<std::string> authorization;
  } cases[] = {
      {std::nullopt, "grant_type=refresh_token&client_id=c+1&resource=r", std::nullopt},
      {ClientSecret{"s&=", post},
       "grant_type=refresh_token&client_id=c+1&client_secret=s%26%3D&resource=r", std::nullopt},
      {ClientSecret{"s&=", basic}, "grant_type=refresh_token&resource=r",
       basic_authorization("c 1", "s&=")},
  };
  for (const auto& c : cases) {
    const http::Request request = form_post_as_client("https://as.test/token", fields, c.secret);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.url, "https://as.test/token");
    EXPECT_EQ(request.body, c.body);
    std::optional<std::string> authorization;
    // The optional stays empty when no such header exists, so the comparison also proves that the
    // first two rows send none.
    for (const auto& header : request.headers) {
      if (header.name == "Authorization") authorization = header.value;
    }
    EXPECT_EQ(authorization, c.authorization) << c.body;
  }
}

TEST(AuthMethodNames, ReadBackAsTheyAreWritten) {
  for (const auto method : {ClientAuthMethod::basic, ClientAuthMethod::post}) {
    EXPECT_EQ(auth_method_named(auth_method_name(method)), method);
  }
  EXPECT_EQ(auth_method_name(ClientAuthMethod::basic), "client_secret_basic");
  EXPECT_EQ(auth_method_name(ClientAuthMethod::post), "client_secret_post");
  // "none" is a valid method name in a registration answer but has no enum value, so it reads back
  // as nothing, like an unknown name. Matching is case-sensitive.
  for (const std::string_view other : {"none", "", "Client_Secret_Basic", "private_key_jwt"}) {
    EXPECT_EQ(auth_method_named(other), std::nullopt) << other;
  }
}

}  // namespace
}  // namespace quorvel::auth
