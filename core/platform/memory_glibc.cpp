#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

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

namespace {

// The lowest address of the calling thread's stack, or 0 when unknown (and
// for the main thread, whose stack grows on demand and has no fixed floor);
// asked once per thread, not at every request: two system calls each.
std::uintptr_t stack_floor() {
  thread_local const std::uintptr_t floor = [] {
    if (gettid() == getpid()) return std::uintptr_t{0};
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return std::uintptr_t{0};
    void* low = nullptr;
    std::size_t size = 0;
    const bool known = pthread_attr_getstack(&attributes, &low, &size) == 0;
    (void)pthread_attr_destroy(&attributes);
    return known ? reinterpret_cast<std::uintptr_t>(low) : std::uintptr_t{0};
  }();
  return floor;
}

constexpr std::size_t kHugePageBytes = 2 * 1024 * 1024;

// What glibc adds to a block it maps on its own: its header words, which
// sit just before the block, and the rounding of the size to them (24 bytes
// on 64-bit systems), with room to spare. A block that many bytes short of
// whole huge pages is mapped as exactly those pages, and Linux lines a
// mapping of whole huge pages up on their boundaries.
constexpr std::size_t kBlockOverheadBytes = 4 * sizeof(std::size_t);

// The header words before a block, all on the page where its mapping begins.
constexpr std::size_t kBlockHeadBytes = 2 * sizeof(std::size_t);

// Makes the small pages of a range one huge page at once; older C libraries'
// headers do not name it.
#ifdef MADV_COLLAPSE
constexpr int kCollapse = MADV_COLLAPSE;
#else
constexpr int kCollapse = 25;
#endif

}  // namespace

void release_unused_stack() {
  const std::uintptr_t floor = stack_floor();
  if (floor == 0) return;
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  // What lies below this frame is dead but for madvise's own call (a return
  // address) and the red zone a leaf function may use: a margin well past
  // both, and the pages wholly below it go.
  constexpr std::uintptr_t kMarginBytes = 512;
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  const std::uintptr_t end = (here - kMarginBytes) & ~(page - 1);
  // Only the pages just below: deeper ones are rare, and a range of more
  // than a few dozen pages makes the kernel flush the whole address space
  // from every processor's TLB, which costs every thread of the process.
  constexpr std::uintptr_t kWindowPages = 16;
  const std::uintptr_t begin = std::max(floor, end - std::min(end, kWindowPages * page));
  if (end <= begin) return;
  (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

std::size_t large_block_capacity(std::size_t bytes) {
  if (bytes > std::numeric_limits<std::size_t>::max() - kHugePageBytes - kBlockOverheadBytes) {
    return bytes;
  }
  const std::size_t pages = (bytes + kBlockOverheadBytes + kHugePageBytes - 1) / kHugePageBytes;
  return pages * kHugePageBytes - kBlockOverheadBytes;
}

void prefer_huge_pages(void* block, std::size_t bytes) {
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  constexpr std::uintptr_t kHugeMask = ~std::uintptr_t{kHugePageBytes - 1};
  // From the mapping's first huge page boundary, the block's header words
  // included (a mapping lined up on one begins with them), never anything
  // before them; up to the last boundary within the pages the bytes reach
  // into. For a whole block that is the end of its mapping: advice for only
  // part of a mapping splits it in two, and glibc could then no longer grow
  // the block by remapping it, only by copying.
  const std::uintptr_t head = start - kBlockHeadBytes;
  const std::uintptr_t begin = (head + kHugePageBytes - 1) & kHugeMask;
  const std::uintptr_t end = ((start + bytes + page - 1) & ~(page - 1)) & kHugeMask;
  if (end <= begin) return;
  // A hint: without huge pages (switched off, or not built in) it changes
  // nothing and the pages stay small.
  (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  if (head == begin) {
    // glibc wrote the header before the advice, so the first 2 MiB already
    // hold a small page, and every other page of them would fault on its
    // own: made one huge page now (Linux 6.1 and later; a few hundred
    // microseconds against some 5 ms of faults). Already huge (a block
    // remapped whole), it stays as it is.
    (void)madvise(reinterpret_cast<void*>(begin), kHugePageBytes, kCollapse);
  }
}

}  // namespace quorvel::platform::memory
