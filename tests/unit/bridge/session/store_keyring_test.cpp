// The session store with a working keychain: a GNOME Keyring started for the
// test run by with_keyring.sh. Items are set up and checked with secret-tool.
#include <dirent.h>

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "core/base/file_io.h"
#include "core/bridge/session/store.h"
#include "tests/unit/bridge/session/sample_record.h"
#include "tests/unit/support/keyring_tool.h"
#include "tests/unit/support/scratch_dir.h"

namespace quorvel::bridge::session {
namespace {

using testing::file_mode;
using testing::keyring_clear;
using testing::keyring_lookup;
using testing::keyring_store;
using testing::read_file;
using testing::ScratchDir;
using testing::tree_of;
using testing::write_file;

class KeyringStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::keyring_available())
        << "run through tests/keyring/with_keyring.sh (needs a session bus with a keyring)";
  }
  void TearDown() override {
    for (const char* id : {"server", "other", "a/b"}) keyring_clear(id);
  }

  ScratchDir scratch;
  std::filesystem::path data_dir = scratch.path() / "Quorvel";
  std::filesystem::path file(const std::string& id) { return legacy_path(data_dir, id); }
};

TEST_F(KeyringStoreTest, SaveGoesToTheKeychainAndRemovesTheLegacyFile) {
  write_file(file("server"), "an older record");
  ASSERT_TRUE(save(data_dir, "server", kRecord).ok());
  EXPECT_EQ(keyring_lookup("server"), kRecord);
  EXPECT_FALSE(std::filesystem::exists(file("server")));
  EXPECT_EQ(load(data_dir, "server"), kRecord);
}

TEST_F(KeyringStoreTest, SaveWithoutALegacyFileTouchesNoFile) {
  ASSERT_TRUE(save(data_dir, "server", kRecord).ok());
  EXPECT_EQ(keyring_lookup("server"), kRecord);
  EXPECT_FALSE(std::filesystem::exists(data_dir));
}

TEST_F(KeyringStoreTest, LoadPrefersTheItemAndLeavesALeftoverFileAlone) {
  ASSERT_TRUE(keyring_store("server", "from the keychain"));
  write_file(file("server"), "from the file");
  EXPECT_EQ(load(data_dir, "server"), "from the keychain");
  EXPECT_EQ(read_file(file("server")), "from the file");
}

TEST_F(KeyringStoreTest, ItemDataIsDecodedAndTrimmed) {
  struct {
    std::string item;
    std::string loaded;
  } cases[] = {
      {"record\n  ", "record"},
      {"\t record \r\n", "record"},
      // U+00A0 NO-BREAK SPACE, U+2003 EM SPACE and U+3000 IDEOGRAPHIC SPACE.
      {"\xc2\xa0record\xe2\x80\x83\xe3\x80\x80", "record"},
      {"inner  space\n", "inner  space"},
      {"bad byte \xff\n", "bad byte \xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    ASSERT_TRUE(keyring_store("server", c.item));
    EXPECT_EQ(load(data_dir, "server"), c.loaded);
  }
}

TEST_F(KeyringStoreTest, BlankItemCountsAsAbsent) {
  for (const std::string blank : {"", " \n\t"}) {
    SCOPED_TRACE("item: \"" + blank + "\"");
    ASSERT_TRUE(keyring_store("server", blank));
    EXPECT_EQ(load(data_dir, "server"), std::nullopt);

    // With a legacy file beside it, the file is read and moved into the item.
    write_file(file("server"), kRecord);
    EXPECT_EQ(load(data_dir, "server"), kRecord);
    EXPECT_EQ(keyring_lookup("server"), kRecord);
    EXPECT_FALSE(std::filesystem::exists(file("server")));
  }
}

TEST_F(KeyringStoreTest, LegacyFileMovesIntoTheKeychainOnFirstRead) {
  const std::string content = std::string(kRecord) + "\n";
  write_file(file("server"), content);
  // The file's content comes back exactly as stored ...
  EXPECT_EQ(load(data_dir, "server"), content);
  EXPECT_FALSE(std::filesystem::exists(file("server")));
  EXPECT_EQ(keyring_lookup("server"), content);
  // ... and from then on the item is read, trimmed.
  EXPECT_EQ(load(data_dir, "server"), kRecord);
}

TEST_F(KeyringStoreTest, NonUtf8LegacyFileIsNeitherReadNorMigrated) {
  write_file(file("server"), "caf\xe9");
  EXPECT_EQ(load(data_dir, "server"), std::nullopt);
  EXPECT_EQ(keyring_lookup("server"), std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(file("server")));
}

TEST_F(KeyringStoreTest, DeleteRemovesTheItemAndTheFile) {
  ASSERT_TRUE(keyring_store("server", kRecord));
  write_file(file("server"), kRecord);
  EXPECT_TRUE(delete_session(data_dir, "server"));
  EXPECT_EQ(keyring_lookup("server"), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(file("server")));
  EXPECT_EQ(load(data_dir, "server"), std::nullopt);

  ASSERT_TRUE(keyring_store("server", kRecord));
  EXPECT_TRUE(delete_session(data_dir, "server"));
  EXPECT_EQ(keyring_lookup("server"), std::nullopt);

  EXPECT_FALSE(delete_session(data_dir, "server"));
}

TEST_F(KeyringStoreTest, IdsThatCannotBeFileNamesStillUseTheKeychain) {
  ASSERT_TRUE(save(data_dir, "a/b", kRecord).ok());
  EXPECT_EQ(keyring_lookup("a/b"), kRecord);
  EXPECT_EQ(load(data_dir, "a/b"), kRecord);
  EXPECT_TRUE(delete_session(data_dir, "a/b"));
  EXPECT_EQ(load(data_dir, "a/b"), std::nullopt);
  EXPECT_TRUE(tree_of(scratch.path()).empty());
}

TEST_F(KeyringStoreTest, ThreadsLoadAndSaveAtTheSameTime) {
  ASSERT_TRUE(save(data_dir, "server", kRecord).ok());
  constexpr int kThreads = 4;
  constexpr int kRounds = 20;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < kRounds; ++round) {
        if (i == 0 && !save(data_dir, "server", kRecord).ok()) ++wrong;
        if (load(data_dir, "server") != kRecord) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_FALSE(std::filesystem::exists(file("server")));
}

// Whether `needle` occurs in the argument list of any process.
bool in_any_argument_list(const std::string& needle) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    // Processes come and go while we look; a vanished one cannot be read.
    const auto cmdline = read_whole_file(std::string("/proc/") + entry->d_name + "/cmdline");
    if (cmdline && cmdline->find(needle) != std::string::npos) {
      found = true;
      break;
    }
  }
  ::closedir(proc);
  return found;
}

TEST_F(KeyringStoreTest, RecordNeverAppearsInAnyArgumentList) {
  // The look-out can see argument lists at all: it finds our own.
  const std::string own = read_file("/proc/self/cmdline");
  ASSERT_FALSE(own.empty());
  ASSERT_TRUE(in_any_argument_list(own.substr(0, own.find('\0'))));

  const std::string marker = "secret-marker-" + std::to_string(std::random_device{}());
  const std::string record = "{\"access_token\":\"" + marker + "\"}";
  std::atomic<bool> done{false};
  std::atomic<bool> seen{false};
  std::atomic<int> looks{0};
  std::thread lookout([&] {
    while (!done.load()) {
      if (in_any_argument_list(marker)) seen = true;
      ++looks;
    }
  });
  constexpr int kRounds = 40;
  for (int round = 0; round < kRounds; ++round) {
    EXPECT_TRUE(save(data_dir, "server", record).ok());
    EXPECT_EQ(load(data_dir, "server"), record);
    EXPECT_TRUE(delete_session(data_dir, "server"));
    // The migration path writes the item as well.
    write_file(file("server"), record);
    EXPECT_EQ(load(data_dir, "server"), record);
  }
  done = true;
  lookout.join();
  EXPECT_GT(looks.load(), 0);
  EXPECT_FALSE(seen.load());
}

// Runs in a keyring of its own (see CMakeLists.txt): a locked collection
// cannot be unlocked again without a prompt.
TEST_F(KeyringStoreTest, LockedKeyringSendsRecordsToTheFile) {
  ASSERT_TRUE(keyring_store("other", "kept while locked"));
  ASSERT_TRUE(testing::lock_default_collection());

  ASSERT_TRUE(save(data_dir, "server", kRecord).ok());
  EXPECT_EQ(read_file(file("server")), kRecord);
  EXPECT_EQ(file_mode(file("server")), 0600);
  EXPECT_EQ(load(data_dir, "server"), kRecord);
  EXPECT_TRUE(std::filesystem::exists(file("server")));
  EXPECT_EQ(load(data_dir, "other"), std::nullopt);
  EXPECT_TRUE(delete_session(data_dir, "server"));
  EXPECT_FALSE(delete_session(data_dir, "other"));
  EXPECT_TRUE(testing::default_collection_locked());
}

}  // namespace
}  // namespace quorvel::bridge::session
