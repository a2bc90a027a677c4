// For allocators with glibc's interface: mallopt's thresholds and
// malloc_trim (CMake picks this file where malloc.h declares malloc_trim).
#include <malloc.h>

#include "core/platform/memory.h"

namespace quorvel::platform::memory {

void return_large_blocks_to_system() {
  // A fixed threshold switches off glibc's sliding one, which climbs to the
  // size of each large block freed (up to 32 MiB).
  constexpr int kLargeBlockBytes = 256 * 1024;
  (void)mallopt(M_MMAP_THRESHOLD, kLargeBlockBytes);
  // Free memory at the top of the heap goes back past 1 MiB, not 2 × the
  // threshold glibc would otherwise settle on.
  constexpr int kTrimBytes = 1024 * 1024;
  (void)mallopt(M_TRIM_THRESHOLD, kTrimBytes);
}

void release_free_memory() { (void)malloc_trim(0); }

}  // namespace quorvel::platform::memory
