// The server's own event stream: a long-lived GET that delivers the requests
// and notifications the server sends unasked.
#pragma once

#include <chrono>
#include <memory>

#include "src/proxy/shared.h"

namespace quorvel::proxy {

// Pause after a connection attempt that got no HTTP response.
inline constexpr std::chrono::seconds kStreamConnectRetryPause{2};
// Consecutive failed connection attempts after which the stream is given up.
inline constexpr int kStreamMaxConnectFailures = 3;
// Pause after a stream ended before opening the next one.
inline constexpr std::chrono::seconds kStreamReopenPause{1};

// Keeps one GET event stream open to the server for the rest of the process,
// reopening it after it ends. Gives up, silently, when no token can be had
// without the user, on any status of 400 or more, on a reply that is not an
// event stream, or after kStreamMaxConnectFailures failed connections in a row.
void start_server_stream(std::shared_ptr<Shared> shared);

}  // namespace quorvel::proxy
