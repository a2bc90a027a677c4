// The opt-in diagnostic log: one line per HTTP exchange, login and refresh,
// for a user finding out what the program did. Off unless the environment
// variable QUORVEL_BRIDGE_LOG names where it goes: "stderr", or the path of a
// file that lines are appended to (created with mode 0600). Unset or empty,
// nothing is written and nothing else changes.
//
// Each line reads "quorvel-bridge log: <UTC time> <event>\n" and is written
// whole with one write, so lines of different threads (and of processes
// sharing the file) never interleave. Callers never pass a token, a code, a
// secret, a header value or a message body: only methods, ids, addresses
// without their query, statuses, durations and reasons.
//
// Threads: start() runs once at start, before any thread; write() and
// enabled() may then be called from any thread.
#pragma once

#include <string>
#include <string_view>

#include "core/base/result.h"

namespace quorvel::diagnostic_log {

inline constexpr const char* kEnvironmentVariable = "QUORVEL_BRIDGE_LOG";

// Opens the log that QUORVEL_BRIDGE_LOG names, if any. Fails with
// "QUORVEL_BRIDGE_LOG: cannot open <path>: <reason>" when the file cannot be
// opened for appending, or "QUORVEL_BRIDGE_LOG: <path> is not an absolute
// path" for a relative path.
Status start_from_environment();

// Whether lines are written: callers skip building a line when it is off.
bool enabled();

// Writes one event (made one line of valid UTF-8); nothing when the log is
// off. A failed write is dropped: the log never changes what the program does.
void write(std::string_view event);

// `url` without its user information, query and fragment (a query or a
// fragment left out shows as "?…"), for naming an address in the log.
std::string shown_url(std::string_view url);

}  // namespace quorvel::diagnostic_log
