#include "src/proxy/shared.h"

#include <sys/uio.h>

#include <cerrno>
#include <utility>

namespace quorvel::proxy {

Shared::Shared(auth::AuthSession auth_session, std::string server_url, int stdout_fd,
               StreamPauses pauses)
    : auth(std::move(auth_session)),
      url(std::move(server_url)),
      stream_pauses(pauses),
      stdout_fd_(stdout_fd) {}

std::optional<std::string> Shared::session_id() const {
  std::lock_guard guard(session_lock_);
  return session_id_;
}

void Shared::set_session_id(std::string value) {
  std::lock_guard guard(session_lock_);
  session_id_ = std::move(value);
}

std::optional<std::string> Shared::protocol_version() const {
  std::lock_guard guard(protocol_lock_);
  return protocol_version_;
}

void Shared::set_protocol_version(std::string value) {
  std::lock_guard guard(protocol_lock_);
  protocol_version_ = std::move(value);
}

void Shared::close_output() {
  // Held until the process ends: a message thread still running blocks in
  // write_line instead of starting a line that would be cut off.
  stdout_lock_.lock();
}

void Shared::write_line(std::string_view text) {
  static constexpr char kNewline = '\n';
  iovec parts[2] = {
      {const_cast<char*>(text.data()), text.size()},
      {const_cast<char*>(&kNewline), 1},
  };
  std::lock_guard guard(stdout_lock_);
  // writev may stop early on a pipe; carry on from where it stopped so the line
  // goes out whole before the lock is released. Writes go straight to the
  // descriptor, so there is no buffer to flush.
  iovec* next = parts;
  int remaining = 2;
  while (remaining > 0) {
    const ssize_t n = ::writev(stdout_fd_, next, remaining);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    auto done = static_cast<std::size_t>(n);
    while (remaining > 0 && done >= next->iov_len) {
      done -= next->iov_len;
      ++next;
      --remaining;
    }
    if (remaining > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + done;
      next->iov_len -= done;
    }
  }
}

}  // namespace quorvel::proxy
