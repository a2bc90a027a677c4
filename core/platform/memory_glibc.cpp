#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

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

}  // namespace quorvel::platform::memory
