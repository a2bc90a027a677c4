// How the process's memory allocator treats large blocks: one header, one
// source per OS.
#pragma once

#include <cstddef>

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

// Hands back to the system the pages of the calling thread's stack below the
// caller's frame: calls made earlier may have gone deeper (libcurl building
// a request, a TLS handshake), and the pages they touched would otherwise
// stay with the thread while it waits on the network. For a thread
// that is about to wait long with its stack shallower than before; the pages
// come back, zeroed, when a later call reaches them. A few microseconds.
void release_unused_stack();

// The capacity to ask for, at least `bytes`, for a block that grows to MiBs
// (a long message line or body): one the allocator maps in whole huge pages
// (2 MiB), lined up on their boundaries where the system does that, so that
// prefer_huge_pages can cover all of it. `bytes` itself where there is no
// such thing.
std::size_t large_block_capacity(std::size_t bytes);

// Asks the system to back the first `bytes` of the large block at `block`
// (allocated with a large_block_capacity) with huge pages as they are first
// written: a huge page costs one fault where small ones cost 512, and on a
// virtual machine each fault is dear (some 10 us). Only the whole huge pages
// inside those bytes are asked for, so no more memory is resident than
// writing them would make it anyway, but for the huge page that the last
// write reaches into; pages already written keep their size. The block is
// freed as before and its memory goes back to the system with it. Nothing
// where the system has no huge pages.
void prefer_huge_pages(void* block, std::size_t bytes);

}  // namespace quorvel::platform::memory
