// How the process's memory allocator treats large blocks: one header, one
// source for allocators that can be told (glibc's), one for the others.
#pragma once

namespace quorvel::platform::memory {

// Makes every large block (a quarter MiB and more: long message lines and
// bodies) come from the system on its own and go back to it when freed. The
// allocator would otherwise raise that bar after the first big message and
// keep the memory of later ones in its pools for good. Call once at start,
// before other threads run.
void return_large_blocks_to_system();

// Hands back to the system the free memory the allocator still holds, in
// every thread's pool: called after a large message, whose smaller blocks
// (under the bar above) would otherwise stay behind. Takes a few hundred
// microseconds; not for every message.
void release_free_memory();

}  // namespace quorvel::platform::memory
