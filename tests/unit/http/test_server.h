// A scripted HTTP/1.1 server on 127.0.0.1 for the client's tests: it accepts
// one connection at a time on a port chosen by the system, records the exact
// bytes of every request it reads, and answers whatever the test's script
// writes. Plain TCP, or TLS with a context the test provides.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quorvel::http::testing {

// A complete answer with the body "ok", for tests that need any success.
inline const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

// How long a script waits on a peer or a signal before giving up, so that a
// broken test fails instead of hanging.
inline constexpr std::chrono::seconds kPeerPatience{10};

// One event passed between threads.
class Signal {
 public:
  void notify();
  // True when notified within `limit`.
  bool wait(std::chrono::milliseconds limit = kPeerPatience);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool notified_ = false;
};

class ScriptedServer;

// One accepted connection, as a script sees it.
class Connection {
 public:
  Connection(int fd, SSL* tls, ScriptedServer& server) : fd_(fd), tls_(tls), server_(server) {}

  // Reads one request: its head through the blank line and a body of its
  // Content-Length. Returns the bytes as received (the server records them
  // too); empty when the peer closed or stayed silent for kPeerPatience.
  std::string read_request();

  // Writes all of `bytes`; false when the peer is gone.
  bool write(std::string_view bytes);

  // Reads and discards until the peer closes; false after kPeerPatience.
  bool wait_for_close();

 private:
  long receive(char* buffer, std::size_t size);

  int fd_;
  SSL* tls_;
  ScriptedServer& server_;
  std::string pending_;  // bytes read past the last request
};

class ScriptedServer {
 public:
  // `script(connection, index)` handles the index-th connection (from 0).
  // When it returns, the server closes the connection gracefully: end of its
  // output, then waiting for the peer to close.
  using Script = std::function<void(Connection&, int)>;

  // Listens before returning, so the port can be used at once; throws
  // std::system_error when it cannot. `tls` (kept alive by the server) makes
  // it a TLS server. `port` 0 lets the system choose a free one.
  explicit ScriptedServer(Script script, SSL_CTX* tls = nullptr, int port = 0);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  // A server that reads the n-th connection's request and answers it with
  // responses[n] (the last one for any later connection).
  static Script answering(std::vector<std::string> responses);

  int port() const { return port_; }
  // "http://127.0.0.1:<port><path>" ("https" for a TLS server).
  std::string url(std::string_view path = "/") const;

  // Every request read so far, in order.
  std::vector<std::string> requests() const;
  // Connections whose TLS handshake failed.
  int failed_handshakes() const { return failed_handshakes_.load(); }

 private:
  friend class Connection;
  void record(std::string request);
  void serve();
  void handle(int fd, int index);

  Script script_;
  SSL_CTX* tls_;
  int listener_ = -1;
  int wake_read_ = -1;
  int wake_write_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::atomic<int> failed_handshakes_{0};
  std::thread thread_;
};

// A port that was bound on 127.0.0.1 and closed again: connecting to it is
// refused.
int closed_port();

// A message head: each line ended by CR LF, then the empty line.
std::string head_of(std::initializer_list<std::string> lines);

// `body` as one chunk of chunked transfer coding.
std::string chunk(std::string_view body);

}  // namespace quorvel::http::testing
