// fetch(): the whole body, capped, as text or JSON.
#include <gtest/gtest.h>

#include "core/http/client.h"
#include "core/json/reader.h"
#include "tests/unit/http/test_server.h"

namespace quorvel::http {
namespace {

using testing::ScriptedServer;

std::string response_with(std::string_view content_type, std::string_view body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(content_type) +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

Result<Response> fetch_from(const ScriptedServer& server) {
  Request request;
  request.url = server.url("/");
  return Client().fetch(request);
}

TEST(ClientFetch, BodyUpToTenMebibytesIsKept) {
  const std::string body(kMaxTextBodyBytes, 'x');
  ScriptedServer server(ScriptedServer::answering({response_with("text/plain", body)}));
  const Result<Response> response = fetch_from(server);
  ASSERT_TRUE(response.ok()) << response.error();
  ASSERT_TRUE(response->body.ok()) << response->body.error();
  EXPECT_EQ(response->body->size(), kMaxTextBodyBytes);
}

TEST(ClientFetch, LargerBodyIsAnError) {
  const std::string body(kMaxTextBodyBytes + 1, 'x');
  ScriptedServer server(ScriptedServer::answering({response_with("application/json", body)}));
  const Result<Response> response = fetch_from(server);
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->head.status, 200);
  ASSERT_FALSE(response->body.ok());
  EXPECT_EQ(response->body.error(), "the body is larger than 10485760 bytes");
}

// The body is kept as the server sent it; text() decodes it (response_test.cpp).
TEST(ClientFetch, BodyBytesAreKeptAsSent) {
  ScriptedServer server(
      ScriptedServer::answering({response_with("text/plain", "caf\xc3\xa9 \xc3 \xff!")}));
  const Result<Response> response = fetch_from(server);
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(*response->body, "caf\xc3\xa9 \xc3 \xff!");
}

TEST(ClientFetch, JsonIsParsedOrFailsWithItsPrefix) {
  ScriptedServer server(ScriptedServer::answering(
      {response_with("application/json", R"({"issuer":"https://auth.example"})"),
       response_with("application/json", "<html>not json</html>")}));
  const Result<Response> good = fetch_from(server);
  ASSERT_TRUE(good.ok()) << good.error();
  const Result<json::Value> value = good->json();
  ASSERT_TRUE(value.ok()) << value.error();
  EXPECT_EQ((*value)["issuer"], "https://auth.example");

  const Result<Response> bad = fetch_from(server);
  ASSERT_TRUE(bad.ok()) << bad.error();
  const Result<json::Value> failed = bad->json();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Failed to read JSON: " + json::parse("<html>not json</html>").error());
}

TEST(ClientFetch, BodyThatBreaksOffIsAnError) {
  ScriptedServer server(
      ScriptedServer::answering({"HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"a\":"}));
  const Result<Response> response = fetch_from(server);
  ASSERT_TRUE(response.ok()) << response.error();
  ASSERT_FALSE(response->body.ok());
  EXPECT_TRUE(response->body.error().starts_with(server.url("/") + ": connection: "))
      << response->body.error();
  EXPECT_TRUE(response->json().error().starts_with("Failed to read JSON: " + server.url("/") +
                                                   ": connection: "));
}

}  // namespace
}  // namespace quorvel::http
