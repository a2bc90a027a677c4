// Several processes saving and loading one server's record through the
// legacy file at the same time: every load sees one whole record.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/bridge/session/store.h"
#include "tests/unit/support/scratch_dir.h"

namespace quorvel::bridge::session {
namespace {

constexpr int kProcesses = 4;
constexpr int kRoundsPerProcess = 300;

// Records of very different lengths, so a reader that caught a file half
// written or just truncated would see something that is none of them.
std::vector<std::string> distinct_records() {
  std::vector<std::string> records;
  for (int i = 0; i < kProcesses; ++i) {
    std::string record(40 + i * 5000, static_cast<char>('a' + i));
    record.front() = '{';
    record.back() = '}';
    records.push_back(std::move(record));
  }
  return records;
}

// Runs in a forked child: saves its own record and loads, over and over.
// Returns how many loads saw something that is not a whole record.
int save_and_load(const std::filesystem::path& data_dir, const std::vector<std::string>& records,
                  int own) {
  int torn = 0;
  for (int round = 0; round < kRoundsPerProcess; ++round) {
    if (!save(data_dir, "server", records[own]).ok()) ++torn;
    const auto loaded = load(data_dir, "server");
    if (!loaded || std::find(records.begin(), records.end(), *loaded) == records.end()) ++torn;
  }
  return torn;
}

TEST(ConcurrentFileStore, ReadersNeverSeeATornRecord) {
  testing::ScratchDir scratch;
  const std::filesystem::path data_dir = scratch.path() / "Quorvel";
  const std::vector<std::string> records = distinct_records();
  ASSERT_TRUE(save(data_dir, "server", records[0]).ok());

  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(std::min(save_and_load(data_dir, records, i), 100));
    children.push_back(child);
  }
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "loads that saw a torn record (at most 100 counted)";
  }

  const auto last = load(data_dir, "server");
  ASSERT_TRUE(last.has_value());
  EXPECT_NE(std::find(records.begin(), records.end(), *last), records.end());
  EXPECT_EQ(testing::tree_of(data_dir / "auth"), std::set<std::string>{"server.json"});
}

}  // namespace
}  // namespace quorvel::bridge::session
