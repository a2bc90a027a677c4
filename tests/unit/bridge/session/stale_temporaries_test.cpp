// The temporary files of the file store: what a save that died half-way left
// (a whole record) goes with the next save or deletion, of any server; the
// temporary file of a save still running stays.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/base/descriptor.h"
#include "core/bridge/session/legacy_file.h"
#include "core/bridge/session/store.h"
#include "tests/unit/bridge/session/sample_record.h"
#include "tests/unit/support/scratch_dir.h"

namespace quorvel::bridge::session {
namespace {

using testing::read_file;
using testing::ScratchDir;
using testing::tree_of;
using testing::write_file;

constexpr const char* kLeftRecord = R"({"access_token":"left-behind","refresh_token":"r"})";

class StaleTemporariesTest : public ::testing::Test {
 protected:
  ScratchDir scratch;
  std::filesystem::path data_dir = scratch.path() / "Quorvel";
  std::filesystem::path auth = auth_dir(data_dir);

  // A temporary file the way a save that was killed leaves it.
  std::filesystem::path leftover(const std::string& suffix) {
    const auto path = auth / (std::string(kTemporaryPrefix) + suffix);
    write_file(path, kLeftRecord);
    return path;
  }

  // Files of the auth directory that are no temporaries of the store, and
  // must survive every cleaning.
  void write_neighbours() {
    write_file(auth / "other.json", kRecord);
    write_file(auth / "server.lock", "123");
    write_file(auth / ".record-", "no suffix");
    write_file(auth / "record-abcdef", "no dot");
    write_file(auth / ".records-abcdef", "other prefix");
  }
  static std::set<std::string> neighbours() {
    return {"other.json", "server.lock", ".record-", "record-abcdef", ".records-abcdef"};
  }
};

TEST_F(StaleTemporariesTest, ASaveRemovesTheLeftoversOfEveryServer) {
  write_neighbours();
  leftover("AbC123");
  leftover("x9y8z7");
  ASSERT_TRUE(save(data_dir, "server", kRecord).ok());
  auto expected = neighbours();
  expected.insert("server.json");
  EXPECT_EQ(tree_of(auth), expected);
  EXPECT_EQ(read_file(legacy_path(data_dir, "server")), kRecord);
}

TEST_F(StaleTemporariesTest, ADeletionRemovesTheLeftoversEvenWithoutARecord) {
  write_neighbours();
  leftover("AbC123");
  EXPECT_FALSE(delete_session(data_dir, "server"));
  EXPECT_EQ(tree_of(auth), neighbours());

  ASSERT_TRUE(save(data_dir, "server", kRecord).ok());
  leftover("Zz0000");
  EXPECT_TRUE(delete_session(data_dir, "server"));
  EXPECT_EQ(tree_of(auth), neighbours());
}

TEST_F(StaleTemporariesTest, ATemporaryHeldByARunningSaveIsKept) {
  const auto held = leftover("Held01");
  // A running save holds its temporary under flock(2); a lock on another
  // open file description conflicts even within one process.
  const UniqueFd writer(::open(held.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(writer.valid());
  ASSERT_EQ(::flock(writer.get(), LOCK_EX | LOCK_NB), 0);
  leftover("Dead01");

  ASSERT_TRUE(save(data_dir, "server", kRecord).ok());
  EXPECT_TRUE(delete_session(data_dir, "server"));
  EXPECT_EQ(tree_of(auth), std::set<std::string>{held.filename().native()});
  EXPECT_EQ(read_file(held), kLeftRecord);

  // Once its writer is gone (a killed process drops its locks) it is stale.
  ASSERT_EQ(::flock(writer.get(), LOCK_UN), 0);
  EXPECT_FALSE(delete_session(data_dir, "server"));
  EXPECT_EQ(tree_of(auth), std::set<std::string>{});
}

TEST_F(StaleTemporariesTest, ALinkOrDirectoryWithTheTemporaryNameIsNotFollowed) {
  const auto outside = scratch.path() / "outside.json";
  write_file(outside, kRecord);
  std::filesystem::create_directories(auth);
  std::filesystem::create_symlink(outside, auth / ".record-Link01");
  std::filesystem::create_directories(auth / ".record-Dir001");
  write_file(auth / ".record-Dir001" / "inner", "x");

  ASSERT_TRUE(save(data_dir, "server", kRecord).ok());
  EXPECT_EQ(read_file(outside), kRecord);
  EXPECT_TRUE(std::filesystem::exists(auth / ".record-Dir001" / "inner"));
}

TEST_F(StaleTemporariesTest, ADirectoryThatCannotBeListedIsLeftAlone) {
  remove_stale_temporaries(scratch.path() / "missing");
  EXPECT_FALSE(std::filesystem::exists(scratch.path() / "missing"));
}

}  // namespace
}  // namespace quorvel::bridge::session
