// How much of an upstream reply the relay keeps in memory at once.
#pragma once

#include <cstddef>

namespace quorvel::proxy {

// The largest upstream line, event and JSON reply body (after decompression)
// the relay holds: 64 MiB. Generous for any real message (replies of tens of
// MiB are relayed whole), yet a hostile server cannot make a process grow
// without end, for instance with a small gzip body that decodes to a
// never-ending line. Past it the reply is dropped and the request answered
// with an error.
inline constexpr std::size_t kMaxReplyBytes = 64 * 1024 * 1024;

}  // namespace quorvel::proxy
