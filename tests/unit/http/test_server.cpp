/*
 * Runs a test's script against real sockets on a background thread. The constructor binds, listens
 * and starts serve(), which polls the listener together with a wake pipe and passes each accepted
 * socket to handle(). That sets timeouts, does any TLS handshake, runs the script on a Connection
 * and closes in order, all before the next accept. Requests read by the script go into a list
 * shared with the test thread under a mutex. The destructor writes to the pipe and joins the
 * thread before it closes the descriptors.
 */
#include "tests/unit/http/test_server.h"
#include "tests/unit/support/portable_descriptors.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace quorvel::http::testing {
namespace {

[[noreturn]] void fail_system(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Asks the socket itself, because after binding to port 0 only the system knows which port was
// picked.
int bound_port(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    fail_system("getsockname");
  return ntohs(address.sin_port);
}

// The Content-Length of a request head; 0 when it has none.
std::size_t content_length(std::string_view head) {
  std::string lower(head);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  // The leading CR LF ties the match to the start of a line, so the text inside another header's
  // value isn't taken. The pattern is 17 characters long, and strtoull then skips blanks and stops
  // at the CR.
  const auto at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  return std::strtoull(lower.c_str() + at + 17, nullptr, 10);
}

}  // namespace

void Signal::notify() {
  {
    std::lock_guard lock(mutex_);
    notified_ = true;
  }
  changed_.notify_all();
}

// The flag is never reset, so a notify() that comes before the wait isn't lost and later waits
// return at once.
bool Signal::wait(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [this] { return notified_; });
}

// Over TLS a close, a timeout and an error all come back as -1. On plain TCP 0 means the peer
// closed, and -1 leaves the reason in errno.
long Connection::receive(char* buffer, std::size_t size) {
  if (tls_ != nullptr) {
    const int count = SSL_read(tls_, buffer, static_cast<int>(size));
    return count > 0 ? count : -1;
  }
  return ::recv(fd_, buffer, size, 0);
}

std::string Connection::read_request() {
  char buffer[16384];
  std::size_t head_end;
  while ((head_end = pending_.find("\r\n\r\n")) == std::string::npos) {
    const long count = receive(buffer, sizeof buffer);
    if (count <= 0) return {};
    pending_.append(buffer, static_cast<std::size_t>(count));
  }
  // The slice passed on keeps the CR LF of the last header line. With the blank line found at
  // offset 40 and a Content-Length of 5, total is 40 + 4 + 5 = 49.
  const std::size_t total =
      head_end + 4 + content_length(std::string_view(pending_).substr(0, head_end + 2));
  while (pending_.size() < total) {
    const long count = receive(buffer, sizeof buffer);
    if (count <= 0) return {};
    pending_.append(buffer, static_cast<std::size_t>(count));
  }
  std::string request = pending_.substr(0, total);
  // Bytes beyond this request stay in pending_ and begin the next read_request() on the same
  // connection.
  pending_.erase(0, total);
  server_.record(request);
  return request;
}

bool Connection::write(std::string_view bytes) {
  // A send may take just part of the data, so the loop goes on with the remainder.
  while (!bytes.empty()) {
    long count;
    if (tls_ != nullptr) {
      count = SSL_write(tls_, bytes.data(), static_cast<int>(bytes.size()));
    } else {
      count = quorvel::testing::send_quietly(fd_, bytes.data(), bytes.size());
    }
    if (count <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return true;
}

bool Connection::wait_for_close() {
  char buffer[16384];
  for (;;) {
    const long count = receive(buffer, sizeof buffer);
    if (count == 0 || (count < 0 && tls_ != nullptr)) return true;
    // These two codes mean the receive timeout set in handle() ran out with the peer still
    // connected; another error counts as closed.
    if (count < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
  }
}

ScriptedServer::ScriptedServer(Script script, SSL_CTX* tls, int port)
    : script_(std::move(script)), tls_(tls) {
  listener_ = quorvel::testing::cloexec_socket(AF_INET, SOCK_STREAM, 0);
  if (listener_ < 0) fail_system("socket");
  // A fixed port may still hold connections of an earlier run in TIME_WAIT.
  const int reuse = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  const sockaddr_in address = loopback(port);
  if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 64) != 0) {
    // Saved first, because close() may overwrite errno.
    const int error = errno;
    ::close(listener_);
    throw std::system_error(error, std::generic_category(),
                            "listen on 127.0.0.1:" + std::to_string(port));
  }
  // The server holds its own reference, released in the destructor, so the caller may free its
  // context earlier.
  if (tls_ != nullptr) SSL_CTX_up_ref(tls_);
  port_ = bound_port(listener_);
  int wake[2];
  if (quorvel::testing::cloexec_pipe(wake) != 0) fail_system("pipe");
  wake_read_ = wake[0];
  wake_write_ = wake[1];
  // Started last, since serve() uses the listener and the pipe at once.
  thread_ = std::thread([this] { serve(); });
}

ScriptedServer::~ScriptedServer() {
  const char stop = 's';
  // Without this byte poll() would sleep on and join() would never return, hence the abort.
  if (::write(wake_write_, &stop, 1) != 1) std::abort();
  thread_.join();
  ::close(listener_);
  ::close(wake_read_);
  ::close(wake_write_);
  if (tls_ != nullptr) SSL_CTX_free(tls_);
}

ScriptedServer::Script ScriptedServer::answering(std::vector<std::string> responses) {
  return [responses = std::move(responses)](Connection& connection, int index) {
    if (connection.read_request().empty()) return;
    // With two responses, connections 0, 1 and 2 get the first, second and second. The list must
    // hold at least one.
    const auto which = std::min<std::size_t>(static_cast<std::size_t>(index), responses.size() - 1);
    connection.write(responses[which]);
  };
}

std::string ScriptedServer::url(std::string_view path) const {
  return std::string(tls_ != nullptr ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) +
         std::string(path);
}

std::vector<std::string> ScriptedServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void ScriptedServer::record(std::string request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(request));
}

void ScriptedServer::serve() {
  for (int index = 0;; ++index) {
    pollfd watched[2] = {{listener_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before the listener, so connections still queued at shutdown aren't accepted.
    if (watched[1].revents != 0) return;
    const int fd = quorvel::testing::cloexec_accept(listener_);
    if (fd < 0) continue;
    handle(fd, index);
  }
}

void ScriptedServer::handle(int fd, int index) {
  // Bounds each blocking read and write, so a silent peer can't hold the server thread, and with
  // it the destructor, forever.
  const timeval patience{static_cast<time_t>(kPeerPatience.count()), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
  SSL* tls = nullptr;
  if (tls_ != nullptr) {
    tls = SSL_new(tls_);
    SSL_set_fd(tls, fd);
    // The script doesn't run for a failed handshake, but the connection still uses up its index.
    if (SSL_accept(tls) != 1) {
      ++failed_handshakes_;
      SSL_free(tls);
      ::close(fd);
      return;
    }
  }
  // Connection only borrows fd and tls; both are released below, once the script and the final
  // wait are over.
  Connection connection(fd, tls, *this);
  script_(connection, index);
  // Ends our output, then lets the peer close first, so that nothing it has
  // not read yet is lost to a reset.
  if (tls != nullptr) SSL_shutdown(tls);
  ::shutdown(fd, SHUT_WR);
  connection.wait_for_close();
  if (tls != nullptr) SSL_free(tls);
  ::close(fd);
}

int closed_port() {
  const int fd = quorvel::testing::cloexec_socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) fail_system("socket");
  const sockaddr_in address = loopback(0);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    fail_system("bind");
  const int port = bound_port(fd);
  ::close(fd);
  return port;
}

std::string head_of(std::initializer_list<std::string> lines) {
  std::string head;
  for (const std::string& line : lines) head += line + "\r\n";
  return head + "\r\n";
}

// The size is hexadecimal: 26 bytes start with "1a". An empty body gives "0\r\n\r\n", the chunk
// that ends a chunked message.
std::string chunk(std::string_view body) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", body.size());
  return std::string(size) + std::string(body) + "\r\n";
}

}  // namespace quorvel::http::testing
