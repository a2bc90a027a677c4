// One client message to the remote server as an HTTP POST, and the server's
// answer to standard output.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "src/proxy/shared.h"

namespace quorvel::proxy {

// Why a POST did not succeed.
struct ForwardError {
  enum class Kind { unauthorized, failed };
  Kind kind;
  std::string message;  // the complete message for the user, when failed

  static ForwardError unauthorized() { return {Kind::unauthorized, {}}; }
  static ForwardError failed(std::string message) { return {Kind::failed, std::move(message)}; }

  // "unauthorized (HTTP 401)", or the failure's message.
  std::string text() const;
};

// POSTs `body` (the line exactly as read) with `token` and the stored session
// headers, and writes whatever the server answers. Empty on success (a status
// below 400, everything it carried written); an error otherwise, in which case
// nothing was written: "request failed: <transport failure>" or "upstream HTTP
// <status>: <excerpt>". After a successful initialize the server stream is
// started, once per process; `shared` is a handle of its own because that
// stream keeps one.
std::optional<ForwardError> forward(std::shared_ptr<Shared> shared, const std::string& body,
                                    const std::string& token, bool is_initialize);

}  // namespace quorvel::proxy
