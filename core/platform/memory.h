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

}  // namespace quorvel::platform::memory
