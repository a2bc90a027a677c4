// Serving mode: one thread per client line until standard input ends.
#pragma once

#include <string>

#include "core/base/result.h"
#include "core/paths/paths.h"

namespace quorvel::proxy {

// Reads JSON-RPC lines from standard input and handles each on a detached
// thread of its own. Returns at end of input without waiting for those threads,
// or fails with "stdin read failed: <reason>". Ends the process with status 101
// when a thread cannot be started.
Status serve(const paths::Paths& paths, const std::string& server_id, const std::string& url);

}  // namespace quorvel::proxy
