#include "src/auth/login/client_metadata_document.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "core/json/reader.h"
#include "src/auth/login/browser_flow.h"
#include "src/auth/login/callback_listener.h"
#include "src/auth/login/discovery.h"

namespace quorvel::auth {
namespace {

TEST(ClientMetadataDocument, OnlyAnHttpsUrlWithAPathCanBeAClientId) {
  const char* usable[] = {
      "https://quorvel.app/oauth/client-metadata.json", "https://x.example/c?v=1",
      "https://x.example:8443/a/b.json",
      "http://127.0.0.1:8080/client.json",  // a publisher testing on this machine
  };
  for (const char* url : usable) {
    EXPECT_TRUE(check_client_metadata_url(url)) << url;
  }
  const char* refused[] = {
      "http://x.example/c.json",  // clear text to another machine
      "https://x.example",
      "https://x.example/",
      "https://x.example?c",
      "https://x.example/c.json#f",
      "https://u@x.example/c.json",
      "https://x.example/a/../c.json",
      "https://x.example/./c.json",
      "ftp://x.example/c.json",
      "c.json",
      "",
  };
  for (const char* url : refused) {
    auto checked = check_client_metadata_url(url);
    ASSERT_FALSE(checked) << url;
    EXPECT_EQ(checked.error(), std::string("the client_metadata_url \"") + url +
                                   "\" must be an https URL with a path")
        << url;
  }
}

TEST(ClientMetadataDocument, AServersEntryOverridesTheBuildsUrl) {
  // This build names no document.
  EXPECT_EQ(built_in_client_metadata_url(), "");
  EXPECT_EQ(client_metadata_url_for(std::nullopt), std::nullopt);
  EXPECT_EQ(client_metadata_url_for(std::string()), std::nullopt);
  EXPECT_EQ(client_metadata_url_for(std::string("https://x.example/c.json")),
            "https://x.example/c.json");
}

// Only a metadata document that says true, as a JSON boolean, lets a login
// name the bridge by its document.
TEST(ClientMetadataDocument, OnlyTrueInTheMetadataAnnouncesSupport) {
  struct {
    const char* member;
    bool supported;
  } cases[] = {
      {"", false},
      {R"(,"client_id_metadata_document_supported":true)", true},
      {R"(,"client_id_metadata_document_supported":false)", false},
      {R"(,"client_id_metadata_document_supported":"true")", false},
      {R"(,"client_id_metadata_document_supported":1)", false},
  };
  for (const auto& c : cases) {
    const std::string text = std::string(R"({"authorization_endpoint":"https://a.test/auth",)") +
                             R"("token_endpoint":"https://a.test/token")" + c.member + "}";
    auto metadata = json::parse(text);
    ASSERT_TRUE(metadata) << text;
    auto endpoints = read_auth_server_metadata(*metadata, "https://a.test", false);
    ASSERT_TRUE(endpoints) << endpoints.error();
    EXPECT_EQ(endpoints->client_id_metadata_document_supported, c.supported) << text;
  }
}

json::Value shipped_document() {
  std::ifstream file(std::string(QUORVEL_SOURCE_DIR) + "/packaging/client-metadata.json");
  std::stringstream text;
  text << file.rdbuf();
  auto document = json::parse(text.str());
  EXPECT_TRUE(document) << document.error();
  return document ? *document : json::Value();
}

// The document the publisher hosts declares the client the bridge is: what
// a login sends must be what the authorization server finds there.
TEST(ClientMetadataDocument, TheShippedDocumentDeclaresWhatTheBridgeSends) {
  const json::Value document = shipped_document();
  ASSERT_TRUE(document.is_object());

  // Its client_id is where it is hosted: a URL the bridge can use.
  ASSERT_TRUE(document.at("client_id").is_string());
  EXPECT_TRUE(check_client_metadata_url(document.at("client_id").get<std::string>()));

  // Public and native: no secret is ever presented.
  EXPECT_EQ(document.at("token_endpoint_auth_method"), "none");
  EXPECT_EQ(document.at("application_type"), "native");

  // The same client the bridge registers where it registers one.
  auto registered = json::parse(registration_body("http://127.0.0.1:4242/callback", std::nullopt));
  ASSERT_TRUE(registered) << registered.error();
  for (const char* member : {"client_name", "client_uri", "grant_types", "response_types",
                             "token_endpoint_auth_method", "application_type"}) {
    EXPECT_EQ(document.at(member), registered->at(member)) << member;
  }
  EXPECT_EQ(document.at("grant_types"),
            json::Value::array({"authorization_code", "refresh_token"}));
  EXPECT_EQ(document.at("response_types"), json::Value::array({"code"}));

  // The redirect a login listens on is the declared loopback redirect with a
  // port of its own, which a loopback redirect may have.
  EXPECT_EQ(document.at("redirect_uris"), json::Value::array({"http://127.0.0.1/callback"}));
  auto bound = bind_callback_listener();
  ASSERT_TRUE(bound) << bound.error();
  const std::regex shape(R"(http://127\.0\.0\.1:[1-9][0-9]*/callback)");
  EXPECT_TRUE(std::regex_match(bound->redirect_uri, shape)) << bound->redirect_uri;
  EXPECT_EQ(std::regex_replace(bound->redirect_uri, std::regex(R"(:[0-9]+/)"), "/"),
            document.at("redirect_uris").at(0).get<std::string>());
}

}  // namespace
}  // namespace quorvel::auth
