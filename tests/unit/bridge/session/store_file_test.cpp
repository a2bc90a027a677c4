// The session store while the keychain refuses: no D-Bus session at all, so
// every record goes to the legacy file.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/base/file_io.h"
#include "core/bridge/session/store.h"
#include "tests/unit/bridge/session/sample_record.h"
#include "tests/unit/support/no_session_bus.h"
#include "tests/unit/support/scratch_dir.h"

namespace quorvel::bridge::session {
namespace {

using testing::file_mode;
using testing::read_file;
using testing::ScratchDir;
using testing::tree_of;
using testing::write_file;

TEST(LegacyPath, IsTheAuthDirectoryAndTheIdVerbatim) {
  struct {
    const char* data_dir;
    std::string server_id;
    const char* expected;
  } cases[] = {
      {"/data", "server", "/data/auth/server.json"},
      {"/data/", "server", "/data/auth/server.json"},
      {"relative/dir", "with space", "relative/dir/auth/with space.json"},
      {"/data", "", "/data/auth/.json"},
      {"/data", "../up", "/data/auth/../up.json"},
      {"/data", "/absolute", "/data/auth//absolute.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server_id);
    EXPECT_EQ(legacy_path(c.data_dir, c.server_id).native(), c.expected);
  }
}

class FileStoreTest : public ::testing::Test {
 protected:
  ScratchDir scratch;
  std::filesystem::path data_dir = scratch.path() / "Library" / "Application Support" / "Quorvel";
  std::filesystem::path file(const std::string& id) { return legacy_path(data_dir, id); }
};

TEST_F(FileStoreTest, SaveCreatesMissingDirectoriesAndAPrivateFile) {
  for (const std::string id : {"server", ""}) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(save(data_dir, id, kRecord).ok());
    EXPECT_EQ(read_file(file(id)), kRecord);
    EXPECT_EQ(file_mode(file(id)), 0600);
    EXPECT_EQ(load(data_dir, id), kRecord);
  }
  EXPECT_EQ(tree_of(scratch.path()),
            (std::set<std::string>{"Library", "Library/Application Support",
                                   "Library/Application Support/Quorvel",
                                   "Library/Application Support/Quorvel/auth",
                                   "Library/Application Support/Quorvel/auth/.json",
                                   "Library/Application Support/Quorvel/auth/server.json"}));
}

TEST_F(FileStoreTest, SaveReplacesAWiderFileAndNarrowsItsMode) {
  write_file(file("server"), "an older and much longer record than the new one");
  std::filesystem::permissions(file("server"), std::filesystem::perms(0644));
  ASSERT_EQ(file_mode(file("server")), 0644);

  ASSERT_TRUE(save(data_dir, "server", kRecord).ok());
  EXPECT_EQ(read_file(file("server")), kRecord);
  EXPECT_EQ(file_mode(file("server")), 0600);
  // The replacement leaves no temporary file behind.
  EXPECT_EQ(tree_of(data_dir / "auth"), std::set<std::string>{"server.json"});
}

TEST_F(FileStoreTest, SaveFailureIsTheOperatingSystemText) {
  // The data directory is a regular file, so "auth" cannot be made below it.
  write_file(data_dir, "not a directory");
  const Status saved = save(data_dir, "server", kRecord);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), system_error_text(ENOTDIR));
}

TEST_F(FileStoreTest, LoadReturnsTheFileExactlyAndLeavesItWhileTheKeychainRefuses) {
  const std::string content = "  untrimmed record \n";
  write_file(file("server"), content);
  EXPECT_EQ(load(data_dir, "server"), content);
  EXPECT_EQ(read_file(file("server")), content);
  EXPECT_EQ(load(data_dir, "server"), content);
}

TEST_F(FileStoreTest, ReadAtAGivenPathReadsThatFileAndNoFileForAnEmptyPath) {
  write_file(file("server"), kRecord);
  const auto at_path = read_record_at(file("server"), "server");
  ASSERT_TRUE(at_path.ok()) << at_path.error();
  EXPECT_EQ(*at_path, kRecord);
  // Another id's file given for this id: the path decides, not the id.
  const auto elsewhere = read_record_at(file("server"), "other");
  ASSERT_TRUE(elsewhere.ok()) << elsewhere.error();
  EXPECT_EQ(*elsewhere, kRecord);
  // No path: an id that cannot name a file reads no file at all.
  const auto no_path = read_record_at({}, "server");
  ASSERT_TRUE(no_path.ok()) << no_path.error();
  EXPECT_EQ(*no_path, std::nullopt);
}

TEST_F(FileStoreTest, LoadGivesNoneForMissingOrUnreadableOrNonUtf8Files) {
  EXPECT_EQ(load(data_dir, "missing"), std::nullopt);

  write_file(file("latin1"), "caf\xe9");
  EXPECT_EQ(load(data_dir, "latin1"), std::nullopt);
  write_file(file("truncated"), "{\"a\":\"\xe2\x82\"}");
  EXPECT_EQ(load(data_dir, "truncated"), std::nullopt);

  std::filesystem::create_directories(file("a-directory"));
  EXPECT_EQ(load(data_dir, "a-directory"), std::nullopt);

  write_file(file("valid"), "caf\xc3\xa9");
  EXPECT_EQ(load(data_dir, "valid"), "caf\xc3\xa9");
}

TEST_F(FileStoreTest, DeleteAnswersWhetherTheFileWasRemoved) {
  EXPECT_FALSE(delete_session(data_dir, "server"));
  ASSERT_TRUE(save(data_dir, "server", kRecord).ok());
  EXPECT_TRUE(delete_session(data_dir, "server"));
  EXPECT_FALSE(std::filesystem::exists(file("server")));
  EXPECT_EQ(load(data_dir, "server"), std::nullopt);
  EXPECT_FALSE(delete_session(data_dir, "server"));
}

TEST_F(FileStoreTest, IdsThatAreNotOneFileNameNeverReachTheFileSystem) {
  const std::string ids[] = {"a/b", "../escape", "/absolute", ".", "..", std::string("nul\0id", 6)};
  // Files that the verbatim paths of some of these ids would reach.
  write_file(data_dir / "escape.json", kRecord);
  write_file(data_dir / "auth" / "a" / "b.json", kRecord);
  write_file(data_dir / "auth" / "nul", kRecord);
  const auto before = tree_of(scratch.path());

  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    const Status saved = save(data_dir, id, kRecord);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), "server id `" + id + "` cannot be used as a file name");
    EXPECT_EQ(load(data_dir, id), std::nullopt);
    EXPECT_FALSE(delete_session(data_dir, id));
  }
  EXPECT_EQ(tree_of(scratch.path()), before);
  EXPECT_EQ(read_file(data_dir / "escape.json"), kRecord);
}

TEST_F(FileStoreTest, IdsThatMerelyLookOddAreOrdinaryFileNames) {
  for (const std::string id :
       {"...", ".hidden", "a.b", "x..", "white space", "\xc3\xa9t\xc3\xa9"}) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(save(data_dir, id, kRecord).ok());
    EXPECT_EQ(read_file(data_dir / "auth" / (id + ".json")), kRecord);
    EXPECT_EQ(load(data_dir, id), kRecord);
    EXPECT_TRUE(delete_session(data_dir, id));
  }
}

TEST_F(FileStoreTest, UnreachableSessionBusFallsBackToTheFile) {
  const std::string address = "unix:path=" + (scratch.path() / "no-bus-here").native();
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  const Status saved = save(data_dir, "server", kRecord);
  const auto loaded = load(data_dir, "server");
  const bool deleted = delete_session(data_dir, "server");
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");

  EXPECT_TRUE(saved.ok());
  EXPECT_EQ(loaded, kRecord);
  EXPECT_TRUE(deleted);
}

}  // namespace
}  // namespace quorvel::bridge::session
