// Prints what one fetch() of a small JSON body from a local server costs:
// the client against a bare socket exchange with the same server, plain and
// over TLS. A measurement, not a test: it never fails on time.
//
//   fetch_cost [requests]   (default 200)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/http/client.h"
#include "core/http/exchange.h"
#include "core/http/roots.h"
#include "core/http/trust_store.h"
#include "core/json/reader.h"
#include "tests/unit/http/test_server.h"
#include "tests/unit/http/test_tls.h"
#include "tests/unit/support/portable_descriptors.h"

namespace {

using namespace quorvel::http;
using quorvel::Result;
using Clock = std::chrono::steady_clock;

const std::string kBody = R"({"jsonrpc":"2.0","id":1,"result":{"tools":[]}})";
const std::string kResponse =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
    std::to_string(kBody.size()) + "\r\n\r\n" + kBody;

struct Figures {
  double mean_us, median_us, p95_us;
};

Figures measure(int requests, const std::function<bool()>& one) {
  for (int i = 0; i < 10; ++i) one();  // warm-up
  std::vector<double> times;
  for (int i = 0; i < requests; ++i) {
    const auto start = Clock::now();
    if (!one()) {
      std::fprintf(stderr, "request failed\n");
      std::exit(1);
    }
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  double sum = 0;
  for (double t : times) sum += t;
  return {sum / times.size(), times[times.size() / 2], times[times.size() * 95 / 100]};
}

// The same exchange by hand: connect, write, read to the end of the body.
bool bare_exchange(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
  const std::string request =
      "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "Content-Length: 2\r\n\r\n{}";
  if (quorvel::testing::send_quietly(fd, request.data(), request.size()) !=
      static_cast<long>(request.size()))
    return false;
  std::string received;
  char buffer[4096];
  while (received.size() < kResponse.size()) {
    const long count = ::recv(fd, buffer, sizeof buffer, 0);
    if (count <= 0) break;
    received.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(fd);
  return received == kResponse;
}

bool client_exchange(const Client& client, const std::string& url) {
  Request request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Content-Type", "application/json"}};
  request.body = "{}";
  const Result<Response> response = client.fetch(request);
  return response.ok() && response->json().ok();
}

// One exchange with the roots handed to libcurl as text, read at each
// connection: what every HTTPS request would cost without the shared store.
bool text_roots_exchange(const TrustStore& trust, const std::string& url) {
  class Discard : public BodySink {
   public:
    bool on_head(const ResponseHead&) override { return true; }
    bool on_body(std::string_view) override { return true; }
  } sink;
  Request request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Content-Type", "application/json"}};
  request.body = "{}";
  const Result<Hop> hop = exchange(request, trust, std::nullopt, sink);
  return hop.ok() && hop->end.head.status == 200;
}

void print(const char* name, const Figures& f) {
  std::printf("%-34s mean %8.1f us   median %8.1f us   p95 %8.1f us\n", name, f.mean_us,
              f.median_us, f.p95_us);
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  global_init();
  const int requests = argc > 1 ? std::atoi(argv[1]) : 200;
  std::printf("%d requests each, %zu-byte JSON body, new connection per request\n", requests,
              kBody.size());

  testing::ScriptedServer plain(testing::ScriptedServer::answering({kResponse}));
  const Figures bare = measure(requests, [&] { return bare_exchange(plain.port()); });
  const Client client;
  const Figures http =
      measure(requests, [&] { return client_exchange(client, plain.url("/mcp")); });
  print("bare socket exchange (http)", bare);
  print("Client::fetch (http)", http);
  std::printf("%-34s %.2fx, +%.1f us per request\n", "fetch / bare", http.mean_us / bare.mean_us,
              http.mean_us - bare.mean_us);

  const testing::TestCa ca;
  const testing::SslContext tls = ca.server_context({"localhost"}, {"127.0.0.1"});
  testing::ScriptedServer secure(testing::ScriptedServer::answering({kResponse}), tls.get());
  const Client tls_client(ClientOptions{ca.pem()});
  print("Client::fetch (https, TLS 1.3)",
        measure(requests, [&] { return client_exchange(tls_client, secure.url("/mcp")); }));
  const auto text_roots =
      TrustStore::as_text(std::string(compiled_in_roots_pem()) + "\n" + ca.pem());
  print("  same, roots read per connection", measure(requests / 4, [&] {
          return text_roots_exchange(*text_roots, secure.url("/mcp"));
        }));
  return 0;
}
