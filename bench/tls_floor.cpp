// The floor for the bridge's https figures: a minimal OpenSSL client that
// POSTs MCP messages to a local https server the way the bridge does (a fresh
// connection per request, HTTP/1.1, the answer read to its end), resuming
// the TLS session of its previous connection each time. A measurement, not a
// test: it prints the CPU time per request and how many handshakes resumed.
//
//   tls_floor https://localhost:<port>/<path> <ca.pem> <bearer token> [requests]
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <regex>
#include <string>

namespace {

struct Target {
  std::string host, port, path;
};

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "tls_floor: %s\n", what.c_str());
  ERR_print_errors_fp(stderr);
  std::exit(1);
}

double cpu_ms() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

int connect_to(const Target& target) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(target.host.c_str(), target.port.c_str(), &hints, &found) != 0) die("resolve");
  int fd = -1;
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (fd < 0) die("connect");
  return fd;
}

// Every session the server handed over (a TLS 1.3 ticket is good for one
// resumption, and a server may send several), oldest first.
std::deque<SSL_SESSION*> tickets;

int keep_ticket(SSL*, SSL_SESSION* session) {
  tickets.push_back(session);
  return 1;  // the reference is ours now
}

struct Exchange {
  std::string answer;
  bool resumed = false;
};

// One POST on a fresh connection; `session` is resumed, and replaced by the
// oldest ticket not yet used (none when there is none).
Exchange post(SSL_CTX* context, const Target& target, SSL_SESSION*& session,
              const std::string& head, const std::string& body) {
  const int fd = connect_to(target);
  SSL* ssl = SSL_new(context);
  SSL_set_fd(ssl, fd);
  SSL_set_tlsext_host_name(ssl, target.host.c_str());
  SSL_set1_host(ssl, target.host.c_str());
  if (session != nullptr) SSL_set_session(ssl, session);
  if (SSL_connect(ssl) != 1) die("handshake");
  const std::string request = head + "Content-Length: " + std::to_string(body.size()) +
                              "\r\nConnection: close\r\n\r\n" + body;
  if (SSL_write(ssl, request.data(), static_cast<int>(request.size())) <= 0) die("write");
  Exchange exchange;
  char buffer[16384];
  for (;;) {
    const int n = SSL_read(ssl, buffer, sizeof buffer);
    if (n <= 0) break;
    exchange.answer.append(buffer, static_cast<std::size_t>(n));
  }
  exchange.resumed = SSL_session_reused(ssl) == 1;
  SSL_SESSION_free(session);
  session = nullptr;
  if (!tickets.empty()) {
    session = tickets.front();
    tickets.pop_front();
  }
  SSL_shutdown(ssl);
  SSL_free(ssl);
  close(fd);
  return exchange;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) die("usage: tls_floor <https url> <ca.pem> <token> [requests]");
  const int requests = argc > 4 ? std::atoi(argv[4]) : 200;
  std::smatch parts;
  const std::string url = argv[1];
  if (!std::regex_match(url, parts, std::regex(R"(https://([^:/]+):(\d+)(/.*))"))) die("url");
  const Target target{parts[1], parts[2], parts[3]};

  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  if (SSL_CTX_load_verify_locations(context, argv[2], nullptr) != 1) die("CA file");
  SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(context, keep_ticket);

  const std::string base = "POST " + target.path + " HTTP/1.1\r\nHost: " + target.host + ":" +
                           target.port +
                           "\r\nContent-Type: application/json\r\n"
                           "Accept: application/json, text/event-stream\r\n"
                           "Authorization: Bearer " +
                           argv[3] + "\r\n";
  SSL_SESSION* session = nullptr;
  const Exchange init = post(
      context, target, session, base,
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"floor","version":"1"}}})");
  std::smatch id;
  if (!std::regex_search(init.answer, id,
                         std::regex(R"(mcp-session-id: *([^\r\n]+))", std::regex::icase))) {
    die("no session id in " + init.answer.substr(0, 200));
  }
  const std::string head =
      base + "Mcp-Session-Id: " + id[1].str() + "\r\nMCP-Protocol-Version: 2025-06-18\r\n";
  post(context, target, session, head, R"({"jsonrpc":"2.0","method":"notifications/initialized"})");

  int resumed = 0;
  const double start = cpu_ms();
  for (int i = 1; i <= requests; ++i) {
    const std::string body =
        R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
        R"(,"method":"tools/call","params":{"name":"add","arguments":{"a":1,"b":2}}})";
    const Exchange exchange = post(context, target, session, head, body);
    if (exchange.answer.find("\"result\"") == std::string::npos) die("no result");
    if (exchange.resumed) ++resumed;
  }
  const double spent = cpu_ms() - start;
  std::printf("%.3f ms CPU per request\n%d of %d resumed\n", spent / requests, resumed, requests);
  SSL_SESSION_free(session);
  SSL_CTX_free(context);
  return 0;
}
