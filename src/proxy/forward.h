// One client message to the remote server as an HTTP POST, and the server's
// answer to standard output.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

// Longest excerpt of an error body quoted in a failure message, in characters.
inline constexpr std::size_t kErrorExcerptChars = 300;

// POSTs `body` (the line exactly as read) with `token` and the stored session
// headers, and writes whatever the server answers. Empty on success (a status
// below 400, everything it carried written); an error otherwise, in which case
// nothing was written. `shared` is a handle of its own because a successful
// initialize hands one to the server-stream thread it starts.
std::optional<ForwardError> forward(std::shared_ptr<Shared> shared, const std::string& body,
                                    const std::string& token, bool is_initialize);

// Records result.protocolVersion of a reply to initialize, when it is a
// string. Never fails.
void note_initialize_result(Shared& shared, std::string_view text);

}  // namespace quorvel::proxy
