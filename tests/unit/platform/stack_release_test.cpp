// Handing back a thread's unused stack: the pages deeper calls touched leave
// the process, the caller's own frames keep their contents, and a later deep
// call finds fresh pages.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "core/platform/memory.h"

namespace quorvel::platform::memory {
namespace {

constexpr std::size_t kDeepBytes = 64 * 1024;

// Touches kDeepBytes of stack below the caller and stores the address of the
// deepest byte it wrote (an address only: nothing reads it once the frame is
// gone).
[[gnu::noinline]] void go_deep(std::uintptr_t& deepest) {
  volatile char scratch[kDeepBytes];
  for (std::size_t i = 0; i < kDeepBytes; i += 512) scratch[i] = 1;
  scratch[kDeepBytes - 1] = 1;
  deepest = reinterpret_cast<std::uintptr_t>(&scratch[0]);
}

std::uintptr_t go_deep() {
  std::uintptr_t deepest = 0;
  go_deep(deepest);
  return deepest;
}

// How many of the pages in [from, to) are resident.
std::size_t resident_pages(std::uintptr_t from, std::uintptr_t to) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  from &= ~(page - 1);
  std::vector<unsigned char> flags((to - from + page - 1) / page);
  if (mincore(reinterpret_cast<void*>(from), to - from, flags.data()) != 0) return flags.size() + 1;
  std::size_t count = 0;
  for (unsigned char flag : flags) count += flag & 1;
  return count;
}

TEST(StackRelease, DeeperPagesGoAndTheCallersFramesStay) {
  std::thread([] {
    // The caller's data, which must survive.
    volatile char kept[3000];
    for (std::size_t i = 0; i < sizeof kept; ++i) kept[i] = static_cast<char>(i * 7);
    const std::uintptr_t deepest = go_deep();
    const auto here = reinterpret_cast<std::uintptr_t>(&kept[0]);
    // The deep call's pages, well below this frame and its margin.
    const std::uintptr_t below = here - 8 * 1024;
    ASSERT_GT(below, deepest);
    EXPECT_GT(resident_pages(deepest, below), 10u);

    release_unused_stack();
    EXPECT_EQ(resident_pages(deepest, below), 0u);
    for (std::size_t i = 0; i < sizeof kept; ++i) {
      ASSERT_EQ(kept[i], static_cast<char>(i * 7)) << i;
    }
    // Deep calls still work, on pages that come back.
    EXPECT_EQ(go_deep(), deepest);
    EXPECT_GT(resident_pages(deepest, below), 10u);
  }).join();
}

}  // namespace
}  // namespace quorvel::platform::memory
