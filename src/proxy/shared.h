// The serving process's shared state, owned jointly (std::shared_ptr) by the
// reading loop, every message thread and the server-stream thread.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "src/auth/auth_session.h"
#include "src/proxy/first_contact.h"
#include "src/proxy/in_flight.h"
#include "src/proxy/legacy_session.h"
#include "src/proxy/tool_headers.h"

namespace quorvel::proxy {

// How the server stream paces its connections.
struct StreamPauses {
  // After a connection attempt that got no HTTP response.
  std::chrono::milliseconds connect_retry{2000};
  // After a stream ended, before the next one is opened: a server that ends
  // every stream at once is asked again once a second, not thousands of times.
  std::chrono::milliseconds reopen{1000};
};

// What the 2026-07-28 revision adds to the session: the x-mcp-header marks of
// the tools listed so far, and the requests the client may cancel. Both stay
// empty for the traffic of the 2025 revisions.
struct ModernState {
  ToolHeaders tool_headers;
  InFlight in_flight;
};

// What this process has learned about the server's authorization while
// serving, in every revision: whether the server, with no login stored, wants
// one, and the scope set the last step-up login asked for.
struct AuthorizationState {
  FirstContact first_contact;
  auth::StepUpHistory step_ups;
};

class Shared {
 public:
  Shared(auth::AuthSession auth, std::string url, int stdout_fd, StreamPauses stream_pauses = {});

  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  // ---- The session with the server, as the 2025 revisions keep it and every
  // revision uses it.

  const auth::AuthSession auth;  // immutable; asked for tokens by every thread
  const std::string url;         // the remote MCP endpoint

  // The Mcp-Session-Id the server assigned, copied out under its lock.
  std::optional<std::string> session_id() const;
  void set_session_id(std::string value);

  // The protocol version from the reply to initialize, copied out under its lock.
  std::optional<std::string> protocol_version() const;
  void set_protocol_version(std::string value);

  // Set by an atomic swap to true after a successful initialize exchange; only
  // the thread that turns it from false to true starts the server stream
  // (start_server_stream_once), which `stream_pauses` paces.
  std::atomic<bool> stream_started{false};
  const StreamPauses stream_pauses;

  // ---- The standard output writer.

  // The only writer of standard output while serving: `text` and "\n" as one
  // unit, then flushed. Write failures (the client closed its end) are dropped
  // silently and the caller goes on.
  void write_line(std::string_view text);

  // For the end of the process: waits for a line being written to be
  // finished, then lets no other line start. Never returns the lock, so the
  // process must end soon after.
  void close_output();

  // ---- Beside the session: the 2026-07-28 state, what serving learned about
  // authorization, and the older transport's state.

  ModernState modern;
  AuthorizationState authorization;

  // The older HTTP+SSE transport, for a server that answered the first
  // initialize with 404 or 405 (legacy_transport.h); untouched otherwise.
  LegacySession legacy;

 private:
  // Each lock is taken briefly, never two at once, never across network I/O.
  mutable std::mutex session_lock_;
  std::optional<std::string> session_id_;
  mutable std::mutex protocol_lock_;
  std::optional<std::string> protocol_version_;
  std::mutex stdout_lock_;
  const int stdout_fd_;
};

}  // namespace quorvel::proxy
