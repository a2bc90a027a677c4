// Serving mode: one thread per client line until standard input ends.
#pragma once

#include <optional>
#include <string>

#include "core/paths/paths.h"
#include "src/auth/login/configured_client.h"
#include "src/auth/server_settings.h"

namespace quorvel::proxy {

// Why serving stopped before the end of input.
struct ServeFailure {
  enum class Kind {
    input,   // standard input could not be read: "stdin read failed: <reason>"
    thread,  // a message thread could not be started: "failed to spawn thread"
  };
  Kind kind;
  std::string message;
};

// Reads JSON-RPC lines from standard input and handles each on a detached
// thread of its own. Returns none at end of input, without waiting for those
// threads. `client` is the server's pre-registered client, when its entry
// names one; `settings` what else the entry says about reaching the server.
std::optional<ServeFailure> serve(
    const paths::Paths& paths, const std::string& server_id, const std::string& url,
    const std::optional<auth::ConfiguredClient>& client = std::nullopt,
    const auth::ServerSettings& settings = {});

}  // namespace quorvel::proxy
