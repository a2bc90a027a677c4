#include "core/platform/memory.h"

namespace quorvel::platform::memory {

// The macOS allocator already maps large blocks on their own and returns them
// when freed.
void return_large_blocks_to_system() {}

// Its free memory is returned by the allocator itself.
void release_free_memory() {}

// Not done elsewhere: the pages stay with the thread, as they would anyway.
void release_unused_stack() {}

// No huge pages asked for: the blocks keep the size asked for.
std::size_t large_block_capacity(std::size_t bytes) { return bytes; }

void prefer_huge_pages(void*, std::size_t) {}

}  // namespace quorvel::platform::memory
