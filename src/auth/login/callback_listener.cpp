#include "src/auth/login/callback_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "core/base/descriptor.h"
#include "core/base/file_io.h"
#include "core/base/utf8.h"

namespace quorvel::auth {
namespace {

constexpr std::chrono::milliseconds kAcceptPause{100};
// A connection whose request head has not ended after this long is judged on
// the request line it sent, or answered "Not found" when it sent none, and
// closed. Connections are watched together, so one that stays silent delays
// no other.
constexpr std::chrono::seconds kConnectionBudget{5};
// At most this many connections are watched at once; the oldest goes first
// when more arrive.
constexpr std::size_t kMaxConnections = 64;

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

struct Watched {
  UniqueFd fd;
  std::chrono::steady_clock::time_point answer_by;
  RequestHead head;
};

// Answers the connection with what its first bytes ask; the verdict when they
// carried the expected state.
std::optional<CallbackVerdict> answer(const UniqueFd& connection, std::string_view bytes,
                                      std::string_view expected_state) {
  RequestOutcome outcome = judge_request(bytes, expected_state);
  respond(connection.get(), outcome.page.status, outcome.page.message);
  return std::move(outcome.verdict);
}

// Takes every connection waiting on the listener into `watched`.
void accept_pending(int listener, std::vector<Watched>& watched) {
  while (true) {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
    // Reads never wait: poll says when there is something to read.
    if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) {
      (void)::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }
    if (watched.size() >= kMaxConnections) watched.erase(watched.begin());
    watched.push_back(
        Watched{UniqueFd(fd), std::chrono::steady_clock::now() + kConnectionBudget, RequestHead{}});
  }
}

}  // namespace

bool RequestHead::add(std::string_view chunk) {
  const std::size_t room = kRequestHeadLimit - bytes_.size();
  bytes_.append(chunk.substr(0, room));
  return complete();
}

bool RequestHead::complete() const {
  return bytes_.size() >= kRequestHeadLimit || bytes_.find("\r\n\r\n") != std::string::npos ||
         bytes_.find("\n\n") != std::string::npos;
}

std::string_view RequestHead::request_line() const {
  const std::size_t end = bytes_.find('\n');
  if (end == std::string::npos) return {};
  return std::string_view(bytes_).substr(0, end + 1);
}

Result<BoundListener> bind_callback_listener(std::optional<std::uint16_t> port) {
  UniqueFd socket(::socket(AF_INET, SOCK_STREAM, 0));
  if (!socket.valid()) return fail("cannot bind callback: " + system_error_text(errno));
  const int fd = socket.get();
  CallbackListener listener(std::move(socket));
  // The browser opener is started while we listen; it has no business with
  // this socket.
  (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
  if (port) {
    // The connections of the last login on this port may linger in
    // TIME_WAIT; they must not keep the next login out. A socket still
    // listening there does: that is the busy port reported below.
    const int reuse = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port.value_or(0));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, SOMAXCONN) != 0) {
    if (port && errno == EADDRINUSE) {
      return fail("cannot bind callback: port " + std::to_string(*port) +
                  " of 127.0.0.1 is in use (oauth.redirect_port)");
    }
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

RequestOutcome judge_request(std::string_view bytes, std::string_view expected_state) {
  const std::string text = utf8::decode_lossy(bytes);
  const auto target = request_target(text);
  if (!target || !target->starts_with(kCallbackPrefix)) {
    return RequestOutcome{CallbackPage{404, std::string(kNotFound)}, std::nullopt};
  }
  CallbackVerdict verdict =
      judge_callback_query(target->substr(kCallbackPrefix.size()), expected_state);
  CallbackPage page = page_for(verdict);
  if (verdict.kind == CallbackVerdict::Kind::state_mismatch) {
    return RequestOutcome{std::move(page), std::nullopt};
  }
  return RequestOutcome{std::move(page), std::move(verdict)};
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
  std::vector<Watched> watched;
  std::vector<pollfd> polled;
  std::string bytes;
  std::optional<CallbackVerdict> late;
  while (true) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return fail("timed out waiting for the browser authorization");
    // Connections past their budget are judged on their request line, and
    // get "Not found" when they sent none, as a request that says nothing. A
    // request line cut short could name a state with half a code: never
    // taken.
    std::erase_if(watched, [&](const Watched& connection) {
      if (now < connection.answer_by) return false;
      // A redirect delivered this late still counts.
      auto verdict = answer(connection.fd, connection.head.request_line(), expected_state);
      if (verdict && !late) late.emplace(std::move(*verdict));
      return true;
    });
    if (late) {
      if (late->kind == CallbackVerdict::Kind::code) {
        return AuthorizationResponse{std::move(late->value), std::move(late->iss)};
      }
      return fail("authorization failed: " + late->value);
    }

    polled.assign(1, pollfd{listener.fd(), POLLIN, 0});
    for (const Watched& connection : watched) {
      polled.push_back(pollfd{connection.fd.get(), POLLIN, 0});
    }
    // With another source of the redirect, it does the waiting.
    const int wait_ms = other == nullptr ? static_cast<int>(kAcceptPause.count()) : 0;
    const int ready = ::poll(polled.data(), polled.size(), wait_ms);
    if (ready < 0 && errno != EINTR) {
      return fail("callback listener failed: " + system_error_text(errno));
    }
    if (ready <= 0 && other != nullptr) {
      auto verdict = other->wait(kAcceptPause, expected_state);
      if (!verdict) continue;
      if (verdict->kind == CallbackVerdict::Kind::code) {
        return AuthorizationResponse{std::move(verdict->value), std::move(verdict->iss)};
      }
      return fail("authorization failed: " + verdict->value);
    }
    if (ready <= 0) continue;

    // Connections first: the listener's news only adds to them.
    std::vector<std::size_t> done;
    for (std::size_t i = 0; i < watched.size(); ++i) {
      if (polled[i + 1].revents == 0) continue;
      // The head may come in many segments (a port forward, a slow link):
      // judged once it has ended, or the peer stopped sending, or the head
      // is as long as any redirect may be.
      bytes.assign(kRequestHeadLimit, '\0');
      const ssize_t received = ::recv(watched[i].fd.get(), bytes.data(), bytes.size(), 0);
      if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      RequestHead& head = watched[i].head;
      if (received > 0 &&
          !head.add(std::string_view(bytes).substr(0, static_cast<std::size_t>(received)))) {
        continue;
      }
      done.push_back(i);
      auto verdict = answer(watched[i].fd, head.bytes(), expected_state);
      if (!verdict) continue;
      if (verdict->kind == CallbackVerdict::Kind::code) {
        return AuthorizationResponse{std::move(verdict->value), std::move(verdict->iss)};
      }
      return fail("authorization failed: " + verdict->value);
    }
    for (auto at = done.rbegin(); at != done.rend(); ++at) {
      watched.erase(watched.begin() + static_cast<std::ptrdiff_t>(*at));
    }
    if (polled[0].revents != 0) accept_pending(listener.fd(), watched);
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
