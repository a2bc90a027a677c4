#include "src/auth/callback_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/descriptor.h"
#include "core/base/file_io.h"
#include "core/base/utf8.h"

namespace quorvel::auth {
namespace {

constexpr std::chrono::milliseconds kAcceptPause{100};
// A browser's request line arrives at once; a connection that sends nothing
// must not hold up the wait for long.
constexpr time_t kReadTimeoutSeconds = 5;
constexpr std::size_t kReadBytes = 4096;

constexpr std::string_view kNotFound = "Not found";

// The request target: the second white-space separated piece of the text.
std::optional<std::string_view> request_target(std::string_view text) {
  constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";
  std::size_t piece = 0;
  std::size_t at = 0;
  while (true) {
    at = text.find_first_not_of(kWhiteSpace, at);
    if (at == std::string_view::npos) return std::nullopt;
    const std::size_t end = std::min(text.find_first_of(kWhiteSpace, at), text.size());
    if (piece == 1) return text.substr(at, end - at);
    ++piece;
    at = end;
  }
}

// Reads the one request of a connection and answers it. Returns the verdict
// when the request carried the expected state.
std::optional<CallbackVerdict> serve_connection(const UniqueFd& connection,
                                                std::string_view expected_state) {
  timeval timeout{};
  timeout.tv_sec = kReadTimeoutSeconds;
  (void)setsockopt(connection.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

  std::string bytes(kReadBytes, '\0');
  ssize_t received = -1;
  do {
    received = ::recv(connection.get(), bytes.data(), bytes.size(), 0);
  } while (received < 0 && errno == EINTR);
  bytes.resize(received > 0 ? static_cast<std::size_t>(received) : 0);

  const std::string text = utf8::decode_lossy(bytes);
  const auto target = request_target(text);
  if (!target || !target->starts_with(kCallbackPrefix)) {
    respond(connection.get(), 404, kNotFound);
    return std::nullopt;
  }
  CallbackVerdict verdict =
      judge_callback_query(target->substr(kCallbackPrefix.size()), expected_state);
  const CallbackPage page = page_for(verdict);
  respond(connection.get(), page.status, page.message);
  if (verdict.kind == CallbackVerdict::Kind::state_mismatch) return std::nullopt;
  return verdict;
}

}  // namespace

Result<BoundListener> bind_callback_listener() {
  UniqueFd socket(::socket(AF_INET, SOCK_STREAM, 0));
  if (!socket.valid()) return fail("cannot bind callback: " + system_error_text(errno));
  const int fd = socket.get();
  CallbackListener listener(std::move(socket));
  // The browser opener is started while we listen; it has no business with
  // this socket.
  (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, SOMAXCONN) != 0) {
    return fail("cannot bind callback: " + system_error_text(errno));
  }
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    return fail(system_error_text(errno));
  }
  std::string redirect_uri =
      "http://127.0.0.1:" + std::to_string(ntohs(bound.sin_port)) + "/callback";
  return BoundListener{std::move(listener), std::move(redirect_uri)};
}

Result<std::string> wait_for_callback(const CallbackListener& listener,
                                      std::string_view expected_state,
                                      std::chrono::steady_clock::time_point deadline,
                                      RedirectSource* other) {
  auto response = wait_for_authorization_response(listener, expected_state, deadline, other);
  if (!response) return fail(response.error());
  return std::move(response->code);
}

Result<AuthorizationResponse> wait_for_authorization_response(
    const CallbackListener& listener, std::string_view expected_state,
    std::chrono::steady_clock::time_point deadline, RedirectSource* other) {
  const int flags = ::fcntl(listener.fd(), F_GETFL);
  if (flags < 0 || ::fcntl(listener.fd(), F_SETFL, flags | O_NONBLOCK) != 0) {
    return fail(system_error_text(errno));
  }
  while (true) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return fail("timed out waiting for the browser authorization");
    }
    const int fd = ::accept(listener.fd(), nullptr, nullptr);
    if (fd < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        if (other == nullptr) {
          std::this_thread::sleep_for(kAcceptPause);
          continue;
        }
        auto verdict = other->wait(kAcceptPause, expected_state);
        if (!verdict) continue;
        if (verdict->kind == CallbackVerdict::Kind::code) {
          return AuthorizationResponse{std::move(verdict->value), std::move(verdict->iss)};
        }
        return fail("authorization failed: " + verdict->value);
      }
      return fail("callback listener failed: " + system_error_text(errno));
    }
    const UniqueFd connection(fd);
    (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
    // On BSD systems an accepted socket inherits O_NONBLOCK from the
    // listener; its one read relies on the read time-out instead.
    if (const int connection_flags = ::fcntl(fd, F_GETFL); connection_flags >= 0) {
      (void)::fcntl(fd, F_SETFL, connection_flags & ~O_NONBLOCK);
    }
    auto verdict = serve_connection(connection, expected_state);
    if (!verdict) continue;
    if (verdict->kind == CallbackVerdict::Kind::code) {
      return AuthorizationResponse{std::move(verdict->value), std::move(verdict->iss)};
    }
    return fail("authorization failed: " + verdict->value);
  }
}

void respond(int fd, std::uint16_t status, std::string_view message) {
  const std::string body = callback_page_body(message);
  std::string response = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Error");
  response += "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
  response += std::to_string(body.size());
  response += "\r\nConnection: close\r\n\r\n";
  response += body;
  // Whether the browser read it changes nothing. A browser that has gone
  // away makes this a failed write, not a signal: the program ignores SIGPIPE.
  (void)write_all(fd, {response});
}

}  // namespace quorvel::auth
