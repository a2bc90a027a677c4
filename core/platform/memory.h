// How the process's memory allocator treats large blocks: one header, one
// source per OS.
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

// Hands back to the system the pages of the calling thread's stack below the
// caller's frame: calls made earlier may have gone deeper (libcurl building
// a request, a TLS handshake), and the pages they touched would otherwise
// stay with the thread while it waits on the network. For a thread
// that is about to wait long with its stack shallower than before; the pages
// come back, zeroed, when a later call reaches them. A few microseconds.
void release_unused_stack();

}  // namespace quorvel::platform::memory
