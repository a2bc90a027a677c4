// The server's own event stream: a long-lived GET that delivers the requests
// and notifications the server sends unasked.
#pragma once

#include <memory>

#include "src/proxy/shared.h"

namespace quorvel::proxy {

// Consecutive failed connection attempts after which the stream is given up.
inline constexpr int kStreamMaxConnectFailures = 3;

// Starts a thread running run_server_stream the first time it is called in the
// process (after a successful initialize); later calls do nothing. A thread
// that cannot be started is reported and the stream is not tried again.
void start_server_stream_once(const std::shared_ptr<Shared>& shared);

// Keeps one GET event stream open to the server for the rest of the process,
// reopening it after it ends, with the pauses in shared->stream_pauses. Returns,
// silently, when no token can be had without the user, on any status of 400 or
// more, on a reply that is not an event stream, or after
// kStreamMaxConnectFailures failed connections in a row.
void run_server_stream(std::shared_ptr<Shared> shared);

}  // namespace quorvel::proxy
