// The process's allowance of open descriptors.
#pragma once

namespace quorvel {

// Raises the soft limit on open descriptors to the hard limit, as far as the
// system lets it. Every message in flight holds a connection, and a serving
// bridge reads its token record for each one, so the usual soft limit of 256
// (macOS) or 1024 (Linux) can run out under a burst. Failures are ignored:
// the process goes on with the limit it has.
void raise_open_file_limit();

}  // namespace quorvel
