#include "src/proxy/shared.h"

#include <utility>

#include "core/base/descriptor.h"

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
  std::lock_guard guard(stdout_lock_);
  // Straight to the descriptor, so there is no buffer to flush; a failure means
  // the client has closed its end, and there is nobody left to tell.
  (void)write_all(stdout_fd_, {text, "\n"});
}

}  // namespace quorvel::proxy
