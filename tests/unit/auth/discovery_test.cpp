// Discovery against a scripted server: the exact probe, the order in which
// metadata candidates are requested, and every failure message.
#include "src/auth/login/discovery.h"

#include <gtest/gtest.h>

#include "core/json/reader.h"
#include "tests/unit/auth/routed_server.h"
#include "tests/unit/support/printers.h"

namespace quorvel::auth {
namespace {

using testing::http_response;
using testing::RoutedServer;

using Lines = std::vector<std::string>;

// Each test scripts answers by path on a RoutedServer, runs discover() and compares both the
// result and the recorded request lines. Discovery probes the server with a POST, looks for
// resource metadata at the challenge's URL and then at the well-known paths, and takes an issuer
// from it. Without resource metadata, the server's own origin serves as the issuer. It then tries
// that issuer's metadata paths in turn; a path without a route counts as a candidate that yields
// nothing. This helper and challenge() build the answers that several of the tests share.
std::string as_metadata(const RoutedServer& as, bool registration = true,
                        const std::string& issuer_path = "") {
  std::string doc = R"({"issuer":")" + as.url(issuer_path) + R"(","authorization_endpoint":")" +
                    as.url("/authorize") + R"(","token_endpoint":")" + as.url("/token") + "\"";
  if (registration) doc += R"(,"registration_endpoint":")" + as.url("/register") + "\"";
  return doc + "}";
}

// The value goes into the header unchecked, which lets a test send a malformed challenge.
std::string challenge(std::string_view value) {
  return http_response(401, "{}", "application/json",
                       "WWW-Authenticate: " + std::string(value) + "\r\n");
}

// The cut comes at the first '/' after "://", even one inside a query. User info, port and letter
// case are kept as written, and a URL without a scheme is an error that repeats the input.
TEST(OriginOf, KeepsEverythingUpToThePath) {
  const struct {
    std::string url;
    std::string origin;
  } cases[] = {
      {"https://example.test/mcp/x?q=1", "https://example.test"},
      {"http://user:pw@Example.TEST:8443/mcp", "http://user:pw@Example.TEST:8443"},
      {"https://example.test", "https://example.test"},
      {"https://example.test?q=/x", "https://example.test?q="},
      {"weird://a/b", "weird://a"},
  };
  for (const auto& c : cases) EXPECT_EQ(*origin_of(c.url), c.origin) << c.url;
  EXPECT_EQ(origin_of("example.test/mcp").error(), "invalid URL: example.test/mcp");
  EXPECT_EQ(origin_of("").error(), "invalid URL: ");
}

TEST(Discover, ProbeIsAnExactPingAndItsChallengeLeadsToTheMetadata) {
  // Two servers keep the logs apart, so the test can tell which host was asked for what.
  RoutedServer mcp;
  RoutedServer as;
  mcp.route("/mcp", challenge("Bearer error=\"invalid_token\", resource_metadata=\"" +
                              mcp.url("/meta/doc?x=1") + "\", scope=\"z\""));
  // The first issuer ends in "///", which is trimmed to "/tenant" before paths are built from it,
  // and the second entry is not used. The route names no query, yet it answers the request for
  // "/meta/doc?x=1".
  mcp.route("/meta/doc",
            http_response(200, R"({"authorization_servers":[")" + as.url("/tenant") +
                                   R"(///","ignored"],"scopes_supported":["a",1,"b c"]})"));
  // Only the third candidate has a route, so the two before it must be asked and passed over.
  as.route("/.well-known/openid-configuration/tenant",
           http_response(200, as_metadata(as, true, "/tenant")));

  const auto endpoints = discover(mcp.url("/mcp"));
  ASSERT_TRUE(endpoints.ok()) << endpoints.error();
  EXPECT_EQ(endpoints->authorization_endpoint, as.url("/authorize"));
  EXPECT_EQ(endpoints->token_endpoint, as.url("/token"));
  EXPECT_EQ(endpoints->registration_endpoint, as.url("/register"));
  // The challenge's scope comes before the metadata's scopes_supported.
  EXPECT_EQ(endpoints->scope, "z");

  EXPECT_EQ(mcp.request_lines(), (Lines{"POST /mcp", "GET /meta/doc?x=1"}));
  // For an issuer with a path, the path goes after the well-known part first, then in front of it,
  // and only then comes the OpenID form.
  EXPECT_EQ(as.request_lines(), (Lines{"GET /.well-known/oauth-authorization-server/tenant",
                                       "GET /tenant/.well-known/oauth-authorization-server",
                                       "GET /.well-known/openid-configuration/tenant"}));
  const std::string probe = mcp.requests().at(0);
  const std::string body = R"({"jsonrpc":"2.0","id":0,"method":"ping"})";
  // Pins the length behind the literal "Content-Length: 40" below, so an edit to the body fails
  // here first.
  EXPECT_EQ(body.size(), 40u);
  EXPECT_TRUE(probe.ends_with("\r\n\r\n" + body)) << probe;
  EXPECT_NE(probe.find("\r\nContent-Type: application/json\r\n"
                       "Accept: application/json, text/event-stream\r\n"),
            std::string::npos)
      << probe;
  EXPECT_NE(probe.find("\r\nContent-Length: 40\r\n"), std::string::npos);
  // The probe carries neither a token nor a session id.
  EXPECT_EQ(probe.find("Authorization"), std::string::npos);
  EXPECT_EQ(probe.find("Mcp-Session-Id"), std::string::npos);
  EXPECT_NE(mcp.requests().at(1).find("\r\nAccept: application/json\r\n"), std::string::npos);
}

// The four values are an unclosed quote, a parameter name in the wrong case, no parameter at all
// and a non-ASCII byte. Each makes the whole challenge useless, so its URL is not followed.
TEST(Discover, UnusableChallengesFallBackToTheWellKnownCandidates) {
  for (const std::string& value :
       {std::string("Bearer resource_metadata=\"http://127.0.0.1:9/no-closing-quote"),
        std::string("Bearer Resource_Metadata=\"http://127.0.0.1:9/x\""), std::string("Bearer"),
        std::string("Bearer resource_metadata=\"http://127.0.0.1:9/x\" \xC3\xA9")}) {
    // A fresh server per value starts with an empty request log, which the exact comparison below
    // needs.
    RoutedServer mcp;
    mcp.route("/mcp", challenge(value));
    const auto endpoints = discover(mcp.url("/mcp"));
    ASSERT_FALSE(endpoints.ok());
    EXPECT_EQ(endpoints.error(), "no OAuth authorization server metadata found for " + mcp.url());
    // The issuer here is the bare origin without "/mcp". With no path, the inserted and the
    // appended form are the same URL, so each authorization server path is requested twice.
    EXPECT_EQ(
        mcp.request_lines(),
        (Lines{"POST /mcp", "GET /.well-known/oauth-protected-resource/mcp",
               "GET /.well-known/oauth-protected-resource",
               "GET /.well-known/oauth-authorization-server",
               "GET /.well-known/oauth-authorization-server",
               "GET /.well-known/openid-configuration", "GET /.well-known/openid-configuration"}))
        << value;
  }
}

TEST(Discover, AChallengeUrlThatYieldsNothingIsFollowedByTheWellKnownCandidates) {
  RoutedServer mcp;
  mcp.route("/mcp/deep", challenge("Bearer resource_metadata=\"" + mcp.url("/gone") + "\""));
  mcp.route("/.well-known/oauth-protected-resource",
            http_response(200, R"({"authorization_servers":[")" + mcp.url() + R"("]})"));
  // The first authorization server candidate answers, so the log below ends there.
  mcp.route("/.well-known/oauth-authorization-server", http_response(200, as_metadata(mcp, false)));
  const auto endpoints = discover(mcp.url("/mcp/deep"));
  ASSERT_TRUE(endpoints.ok()) << endpoints.error();
  EXPECT_EQ(endpoints->registration_endpoint, std::nullopt);
  EXPECT_EQ(endpoints->scope, std::nullopt);
  EXPECT_EQ(mcp.request_lines(), (Lines{"POST /mcp/deep", "GET /gone",
                                        "GET /.well-known/oauth-protected-resource/mcp/deep",
                                        "GET /.well-known/oauth-protected-resource",
                                        "GET /.well-known/oauth-authorization-server"}));
}

TEST(Discover, AServerUrlWithoutPathTriesTheSameCandidateTwice) {
  // The probe's status does not matter by itself: without a challenge, 200, 404 and 500 all lead
  // to the same requests.
  for (const int probe_status : {200, 404, 500}) {
    RoutedServer mcp;
    mcp.route("/", http_response(probe_status, "{}"));
    EXPECT_EQ(discover(mcp.url()).error(),
              "no OAuth authorization server metadata found for " + mcp.url());
    EXPECT_EQ(mcp.request_lines(), (Lines{"POST /", "GET /.well-known/oauth-protected-resource",
                                          "GET /.well-known/oauth-protected-resource",
                                          "GET /.well-known/oauth-authorization-server",
                                          "GET /.well-known/oauth-authorization-server",
                                          "GET /.well-known/openid-configuration",
                                          "GET /.well-known/openid-configuration"}));
  }
}

// Valid JSON at the first candidate settles the matter, even when it names no server. Only the
// first entry counts, so [1,"x"] fails although its second entry is a string.
TEST(Discover, ResourceMetadataWithoutUsableAuthorizationServersEndsDiscovery) {
  for (const char* doc :
       {R"({})", R"({"authorization_servers":[]})", R"({"authorization_servers":"x"})",
        R"({"authorization_servers":[1,"x"]})", R"([1])", R"("text")"}) {
    RoutedServer mcp;
    mcp.route("/.well-known/oauth-protected-resource/mcp", http_response(200, doc));
    EXPECT_EQ(discover(mcp.url("/mcp")).error(), "resource metadata has no authorization_servers")
        << doc;
    // The two requests are the probe and the one metadata document; neither the root candidate nor
    // an authorization server is asked.
    EXPECT_EQ(mcp.request_lines().size(), 2u) << doc;
  }
}

// Trimming the trailing slashes leaves an empty issuer, hence the error with nothing after the
// colon.
TEST(Discover, AnIssuerMadeOfSlashesIsAnInvalidUrl) {
  RoutedServer mcp;
  mcp.route("/.well-known/oauth-protected-resource/mcp",
            http_response(200, R"({"authorization_servers":["///"]})"));
  EXPECT_EQ(discover(mcp.url("/mcp")).error(), "invalid URL: ");
}

TEST(Discover, MetadataMustNameBothEndpointsAsStrings) {
  // authorization_endpoint is checked first, so a document lacking both is reported for that one.
  // A member of the wrong type counts as missing, and the specific fault is reported instead of
  // "no metadata found".
  const struct {
    std::string doc;
    std::string error;
  } cases[] = {
      {R"([1,2])", "no authorization_endpoint in auth server metadata"},
      {R"("x")", "no authorization_endpoint in auth server metadata"},
      {R"({"authorization_endpoint":1,"token_endpoint":"t"})",
       "no authorization_endpoint in auth server metadata"},
      {R"({"authorization_endpoint":"a"})", "no token_endpoint in auth server metadata"},
  };
  for (const auto& c : cases) {
    RoutedServer mcp;
    mcp.route("/.well-known/oauth-authorization-server", http_response(200, c.doc));
    EXPECT_EQ(discover(mcp.url("/mcp")).error(), c.error) << c.doc;
  }
  RoutedServer mcp;
  mcp.route(
      "/.well-known/oauth-authorization-server",
      http_response(
          200, R"({"authorization_endpoint":"a","token_endpoint":"t","registration_endpoint":7})"));
  // registration_endpoint is optional: a number in its place is read as absent and does not fail
  // discovery.
  const auto endpoints = discover(mcp.url("/mcp"));
  ASSERT_TRUE(endpoints.ok());
  EXPECT_EQ(endpoints->registration_endpoint, std::nullopt);
}

TEST(Discover, ScopeJoinsOnlyStringsAndIsAbsentWhenEmpty) {
  // Entries that are not strings are dropped and the rest joined with spaces, so ["a",1,"b"] gives
  // "a b". A joined text that is empty, as from [""], becomes no scope at all, and so does a plain
  // string where a list belongs.
  const struct {
    std::string scopes;
    std::optional<std::string> scope;
  } cases[] = {
      {R"(["a",1,"b"])", "a b"},  {R"([1,2])", std::nullopt}, {R"([])", std::nullopt},
      {R"("a b")", std::nullopt}, {R"([""])", std::nullopt},
  };
  for (const auto& c : cases) {
    RoutedServer mcp;
    mcp.route("/.well-known/oauth-protected-resource/mcp",
              http_response(200, R"({"authorization_servers":[")" + mcp.url() +
                                     R"("],"scopes_supported":)" + c.scopes + "}"));
    mcp.route("/.well-known/oauth-authorization-server", http_response(200, as_metadata(mcp)));
    const auto endpoints = discover(mcp.url("/mcp"));
    ASSERT_TRUE(endpoints.ok()) << endpoints.error();
    EXPECT_EQ(endpoints->scope, c.scope) << c.scopes;
  }
}

// Each stage skips one bad answer: text that is not JSON leads to the root resource metadata, and
// a 500 is passed over although its body would be usable. Success therefore shows that the next
// candidate was used both times.
TEST(Discover, MetadataThatIsNotJsonOrAnErrorStatusIsSkipped) {
  RoutedServer mcp;
  mcp.route("/.well-known/oauth-protected-resource/mcp",
            http_response(200, "not json", "text/plain"));
  mcp.route("/.well-known/oauth-protected-resource",
            http_response(200, R"({"authorization_servers":[")" + mcp.url("/t") + R"("]})"));
  mcp.route("/.well-known/oauth-authorization-server/t",
            http_response(500, as_metadata(mcp, true, "/t")));
  mcp.route("/t/.well-known/oauth-authorization-server",
            http_response(200, as_metadata(mcp, true, "/t")));
  ASSERT_TRUE(discover(mcp.url("/mcp")).ok());
  // The same scheme check applies when the metadata is fetched directly, without a probe before
  // it.
  EXPECT_EQ(fetch_auth_server_metadata("no-scheme").error(), "invalid URL: no-scheme");
}

TEST(Discover, AServerUrlWithoutSchemeIsAnInvalidUrl) {
  EXPECT_EQ(discover("127.0.0.1:9/mcp").error(), "invalid URL: 127.0.0.1:9/mcp");
}

}  // namespace
}  // namespace quorvel::auth
