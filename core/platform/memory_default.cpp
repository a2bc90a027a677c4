// For allocators without glibc's interface (macOS's maps large blocks on its
// own and returns them when freed; musl's returns freed memory by itself):
// their own policy stands.
#include "core/platform/memory.h"

namespace quorvel::platform::memory {

void return_large_blocks_to_system() {}

void release_free_memory() {}

}  // namespace quorvel::platform::memory
