// Many threads sending at once through one Client (run under TSan too).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/http/client.h"
#include "core/json/reader.h"
#include "tests/unit/http/test_server.h"
#include "tests/unit/http/test_tls.h"

namespace quorvel::http {
namespace {

using testing::ScriptedServer;

// Content-Length 8 counts the seven characters of the JSON object plus the closing newline, so the
// two must change together.
const std::string kJson =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 8\r\n\r\n{\"n\":1}\n";

// The workers capture everything by reference, including the counter and the caller's client,
// which is sound because all of them are joined before this function returns.
void fetch_from_threads(const Client& client, const std::string& url, int threads,
                        int requests_each) {
  std::atomic<int> good{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < requests_each; ++i) {
        Request request;
        request.method = "POST";
        request.url = url;
        request.headers = {{"Content-Type", "application/json"}};
        request.body = "{}";
        const Result<Response> response = client.fetch(request);
        // The checks run from left to right, so the body is parsed only after the fetch and the
        // body have both succeeded. A failed request just leaves the count short, and the total is
        // compared once on the calling thread.
        if (response.ok() && response->body.ok() && (*response->json())["n"] == 1) ++good;
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  EXPECT_EQ(good.load(), threads * requests_each);
}

TEST(ClientThreads, ManyThreadsShareOneClient) {
  ScriptedServer server(ScriptedServer::answering({kJson}));
  const Client client;
  fetch_from_threads(client, server.url("/mcp"), 8, 20);
  // 8 threads times 20 requests gives 160, so a request lost or sent twice shows up here even if
  // the clients' own count is right.
  EXPECT_EQ(server.requests().size(), 160u);
}

TEST(ClientThreads, ManyThreadsOverTls) {
  const testing::TestCa ca;
  const testing::SslContext tls = ca.server_context({"localhost"}, {"127.0.0.1"});
  ScriptedServer server(ScriptedServer::answering({kJson}), tls.get());
  const Client client(ClientOptions{ca.pem()});
  fetch_from_threads(client, server.url("/mcp"), 4, 5);
  EXPECT_EQ(server.requests().size(), 20u);
}

}  // namespace
}  // namespace quorvel::http
