// Large blocks in huge pages: a block of large_block_capacity is a mapping
// of whole huge pages, prefer_huge_pages makes writing it take huge pages
// (where the system has them) without touching its contents, and freeing it
// hands all of it back.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "core/platform/memory.h"

namespace quorvel::platform::memory {
namespace {

constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kHugePageBytes = 2 * kMiB;

// Whether this system gives huge pages to memory that asks for them.
bool huge_pages_on() {
  std::ifstream file("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string text;
  std::getline(file, text);
  return text.find("[always]") != std::string::npos || text.find("[madvise]") != std::string::npos;
}

// The mapping of /proc/self/smaps that holds `address`: its bounds and the
// kB of it resident, and resident in huge pages.
struct Mapping {
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;
  std::size_t rss_kb = 0;
  std::size_t huge_kb = 0;
};

Mapping mapping_of(const void* address) {
  const auto wanted = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  Mapping found;
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
    char dash = 0;
    std::istringstream fields(line);
    if (fields >> std::hex >> begin >> dash >> end && dash == '-') {
      if (inside) break;
      inside = begin <= wanted && wanted < end;
      if (inside) found = Mapping{begin, end, 0, 0};
      continue;
    }
    if (!inside) continue;
    std::istringstream entry(line);
    std::string key;
    std::size_t kb = 0;
    entry >> key >> kb;
    if (key == "Rss:") found.rss_kb = kb;
    if (key == "AnonHugePages:") found.huge_kb = kb;
  }
  return found;
}

// Blocks this large come from the system on their own, as in the bridge.
class HugePages : public ::testing::Test {
 protected:
  void SetUp() override { return_large_blocks_to_system(); }
};

long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

TEST_F(HugePages, CapacitiesMakeWholeHugePageMappings) {
  for (const std::size_t wanted : {kMiB, 2 * kMiB - 1, 2 * kMiB, 8 * kMiB + 100, 33 * kMiB}) {
    const std::size_t capacity = large_block_capacity(wanted);
    EXPECT_GE(capacity, wanted);
    EXPECT_LT(capacity - wanted, kHugePageBytes) << wanted;
    void* block = std::malloc(capacity);
    ASSERT_NE(block, nullptr);
    const Mapping mapping = mapping_of(block);
    EXPECT_EQ((mapping.end - mapping.begin) % kHugePageBytes, 0u) << wanted;
    // The block reaches into the mapping's last huge page: none is wasted.
    EXPECT_GT(reinterpret_cast<std::uintptr_t>(block) + capacity, mapping.end - kHugePageBytes)
        << wanted;
    std::free(block);
  }
}

TEST_F(HugePages, WrittenBlockTakesHugePagesKeepsItsBytesAndGoesBackWhenFreed) {
  const std::size_t bytes = 8 * kMiB;
  const std::size_t capacity = large_block_capacity(bytes);
  auto* block = static_cast<unsigned char*>(std::malloc(capacity));
  ASSERT_NE(block, nullptr);
  // Bytes written before the advice stay as they are.
  std::memset(block, 0xA5, 4096);
  prefer_huge_pages(block, bytes);
  for (std::size_t i = 0; i < 4096; ++i) ASSERT_EQ(block[i], 0xA5) << i;

  const long faults_before = minor_faults();
  for (std::size_t i = 4096; i < bytes; ++i) block[i] = static_cast<unsigned char>(i * 31);
  const long faults = minor_faults() - faults_before;
  for (std::size_t i = 4096; i < bytes; ++i) {
    ASSERT_EQ(block[i], static_cast<unsigned char>(i * 31)) << i;
  }

  const Mapping written = mapping_of(block);
  EXPECT_GE(written.rss_kb * 1024, bytes);
  if (huge_pages_on()) {
    // Small pages would be 2,047 faults; huge ones, four at most.
    EXPECT_GE(written.huge_kb * 1024, bytes - kHugePageBytes);
    EXPECT_LT(faults, 64);
  }
  const std::uintptr_t begin = written.begin;
  std::free(block);
  // The whole mapping is gone: no resident page of it stays with the process.
  const Mapping after = mapping_of(reinterpret_cast<void*>(begin));
  EXPECT_TRUE(after.begin != begin || after.rss_kb == 0);
}

TEST_F(HugePages, NoHugePageIsMadeBeyondTheBytesAskedFor) {
  // A body of 3 MiB in a block mapped as 4: only the first huge page lies
  // wholly within the bytes; the rest stays in small pages, written or not.
  const std::size_t bytes = 3 * kMiB;
  const std::size_t capacity = large_block_capacity(bytes);
  auto* block = static_cast<char*>(std::malloc(capacity));
  ASSERT_NE(block, nullptr);
  prefer_huge_pages(block, bytes);
  std::memset(block, 'x', bytes);
  const Mapping mapping = mapping_of(block);
  EXPECT_LE(mapping.huge_kb * 1024, kHugePageBytes);
  EXPECT_LE(mapping.rss_kb * 1024, bytes + 64 * 1024);
  std::free(block);
}

}  // namespace
}  // namespace quorvel::platform::memory
