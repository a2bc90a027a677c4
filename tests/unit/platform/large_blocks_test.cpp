// Where the C library's allocator can be told (glibc's interface): after
// return_large_blocks_to_system, a block of a quarter MiB or more is mapped on
// its own even after a larger one was freed, which would otherwise raise the
// allocator's bar to that size and keep later messages in its pools.
//
// A program of its own: the setting is the whole process's.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstddef>
#include <cstdlib>

#include "core/platform/memory.h"

namespace quorvel::platform::memory {
namespace {

// The number of blocks the allocator has mapped on their own right now.
std::size_t mapped_blocks() { return mallinfo2().hblks; }

// Allocates, frees and returns whether a block of `bytes` was mapped on its
// own while it lived.
bool mapped_on_its_own(std::size_t bytes) {
  const std::size_t before = mapped_blocks();
  void* block = std::malloc(bytes);
  // Written, so that the compiler cannot drop the pair of calls.
  static_cast<volatile char*>(block)[bytes - 1] = 1;
  const bool mapped = mapped_blocks() > before;
  std::free(block);
  return mapped;
}

TEST(LargeBlocks, StayMappedOnTheirOwnAfterALargerOneWasFreed) {
  return_large_blocks_to_system();
  const struct {
    std::size_t freed_first;
    std::size_t then;
    bool mapped;
  } cases[] = {
      {8 * 1024 * 1024, 300 * 1024, true},  // glibc alone would take it from its heap
      {8 * 1024 * 1024, 1024 * 1024, true},
      {8 * 1024 * 1024, 200 * 1024, false},  // under the bar: from the heap
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.then);
    ASSERT_TRUE(mapped_on_its_own(each.freed_first));
    EXPECT_EQ(mapped_on_its_own(each.then), each.mapped);
  }
  // Handing free memory back leaves the allocator working.
  release_free_memory();
  EXPECT_TRUE(mapped_on_its_own(512 * 1024));
}

}  // namespace
}  // namespace quorvel::platform::memory
