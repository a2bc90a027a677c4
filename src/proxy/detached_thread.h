// Starting unjoined threads with a stack of a chosen size.
#pragma once

#include <cstddef>
#include <functional>

namespace quorvel::proxy {

// Message threads run JSON parsing, HTTP and TLS; 2 MiB is ample and keeps
// thousands of concurrent messages affordable.
inline constexpr std::size_t kMessageThreadStackBytes = 2 * 1024 * 1024;

// Runs `body` on a new detached thread with a stack of `stack_bytes`. False
// when the thread could not be started. An exception escaping `body` is
// reported and ends only that thread.
[[nodiscard]] bool spawn_detached(std::function<void()> body,
                                  std::size_t stack_bytes = kMessageThreadStackBytes);

}  // namespace quorvel::proxy
