// The login lock file: creation, release, and every way a present lock is
// judged stale or held.
#include "src/auth/tokens/file_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>

#include "core/base/file_io.h"
#include "tests/unit/support/directory_events.h"
#include "tests/unit/support/returns_within.h"
#include "tests/unit/support/scratch_dir.h"

extern char** environ;

// The error link(2) fails with, as a file system without hard links (FAT, some
// network file systems) would answer; 0: the real link.
static std::atomic<int> link_refusal{0};

// Stands in for the C library's link for this test program, the lock code
// included: the file systems the tests run on all have hard links.
extern "C" int link(const char* from, const char* to) noexcept {
  if (const int refusal = link_refusal.load(); refusal != 0) {
    errno = refusal;
    return -1;
  }
  return ::linkat(AT_FDCWD, from, AT_FDCWD, to, 0);
}

namespace quorvel::auth {
namespace {

using namespace std::chrono_literals;
using quorvel::testing::read_file;
using quorvel::testing::ScratchDir;
using quorvel::testing::write_file;

// Another process of ours, alive until the object ends.
class SleepingProcess {
 public:
  SleepingProcess() {
    char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("120"), nullptr};
    EXPECT_EQ(posix_spawnp(&pid_, "sleep", nullptr, nullptr, argv, environ), 0);
  }
  ~SleepingProcess() { stop(); }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
};

class FileLockTest : public ::testing::Test {
 protected:
  std::optional<FileLock> acquire() {
    auto lock = FileLock::acquire(path);
    EXPECT_TRUE(lock.ok()) << lock.error();
    return lock ? std::move(*lock) : std::nullopt;
  }
  void set_age(std::chrono::seconds age) {
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - age);
  }

  ScratchDir scratch;
  std::filesystem::path path = scratch.path() / "server.lock";
};

// A new lock is never seen without its holder's id: it is written under
// another name and linked into place whole, so no process starting a login
// of its own can read it empty in between, take it for stale and remove it
// under its holder (two logins at once). The directory's file events show
// whether the lock's own name was ever opened for writing.
TEST_F(FileLockTest, ANewLockAppearsWithItsHoldersId) {
#ifndef __linux__
  GTEST_SKIP() << "file events are read with inotify";
#else
  quorvel::testing::DirectoryEvents events(scratch.path());
  ASSERT_TRUE(events.watching());
  const auto lock = acquire();
  ASSERT_TRUE(lock.has_value());
  for (const auto& event : events.events()) {
    if (event.name != path.filename().string()) continue;
    EXPECT_EQ(event.mask & (IN_OPEN | IN_CLOSE_WRITE), 0u)
        << "the lock file was opened under its name, mask " << event.mask;
  }
  EXPECT_EQ(read_file(path), std::to_string(::getpid()));
  // Nothing but the lock is left beside it.
  std::size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(scratch.path())) {
    EXPECT_EQ(entry.path(), path);
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
#endif
}

TEST_F(FileLockTest, CreatesTheFileWithOurPidAndRemovesItOnRelease) {
  {
    auto lock = acquire();
    ASSERT_TRUE(lock.has_value());
    EXPECT_EQ(read_file(path), std::to_string(::getpid()));
    // Held by this very process: another thread of ours waits like any other.
    EXPECT_FALSE(acquire().has_value());
    EXPECT_TRUE(std::filesystem::exists(path));
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(acquire().has_value());
}

// Where the file system refuses hard links, the lock is still made, by an
// exclusive create of its own name: it holds our id, excludes a second
// holder, leaves no temporary file, and goes on release.
TEST_F(FileLockTest, WithoutHardLinksTheLockIsCreatedDirectly) {
  for (const int refusal : {EOPNOTSUPP, EPERM}) {
    SCOPED_TRACE(refusal);
    link_refusal = refusal;
    {
      auto lock = acquire();
      ASSERT_TRUE(lock.has_value());
      EXPECT_EQ(read_file(path), std::to_string(::getpid()));
      EXPECT_FALSE(acquire().has_value());
      std::size_t files = 0;
      for ([[maybe_unused]] const auto& entry :
           std::filesystem::directory_iterator(scratch.path())) {
        ++files;
      }
      EXPECT_EQ(files, 1u) << "no temporary file is left beside the lock";
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    link_refusal = 0;
  }
  // Any other refusal of the link is the lock's failure, not a reason to
  // create it another way.
  link_refusal = EMLINK;
  auto lock = FileLock::acquire(path);
  link_refusal = 0;
  ASSERT_FALSE(lock.ok());
  EXPECT_EQ(lock.error(),
            "cannot create the login lock " + path.string() + ": " + system_error_text(EMLINK));
}

TEST_F(FileLockTest, ALiveRecentHolderKeepsTheLock) {
  SleepingProcess holder;
  for (const std::string& text :
       {std::to_string(holder.pid()), std::to_string(holder.pid()) + "\n  ",
        std::string(" +").append(std::to_string(holder.pid())) + "\t"}) {
    write_file(path, text);
    set_age(10s);
    EXPECT_FALSE(acquire().has_value()) << text;
    EXPECT_EQ(read_file(path), text);
  }
}

TEST_F(FileLockTest, ALiveHolderOlderThanTheLimitLosesTheLock) {
  SleepingProcess holder;
  write_file(path, std::to_string(holder.pid()));
  set_age(299s);
  EXPECT_FALSE(acquire().has_value());
  set_age(301s);
  auto lock = acquire();
  ASSERT_TRUE(lock.has_value());
  EXPECT_EQ(read_file(path), std::to_string(::getpid()));
}

TEST_F(FileLockTest, AModificationTimeInTheFutureCountsAsNew) {
  SleepingProcess holder;
  write_file(path, std::to_string(holder.pid()));
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() + 3600s);
  EXPECT_FALSE(acquire().has_value());
}

TEST_F(FileLockTest, ADeadHolderLosesTheLock) {
  SleepingProcess holder;
  holder.stop();  // killed and reaped: its id names no process now
  write_file(path, std::to_string(holder.pid()));
  EXPECT_TRUE(acquire().has_value());
}

TEST_F(FileLockTest, UnreadableIdsAreStale) {
  using namespace std::string_literals;
  std::string negative = "-"s;
  negative += std::to_string(::getpid());
  for (const std::string& text :
       {negative, std::to_string(::getpid()) + "abc", ""s, "   "s, "4294967296"s,
        "99999999999999999999"s, "12 34"s, "0x10"s, "++1"s, "\xFF\xFE"s}) {
    write_file(path, text);
    auto lock = acquire();
    EXPECT_TRUE(lock.has_value()) << text;
  }
}

TEST_F(FileLockTest, TheAgeLimitIsExclusive) {
  // Our own live id: only the age decides.
  write_file(path, std::to_string(::getpid()));
  const auto modified = std::filesystem::file_time_type::clock::now() - 3600s;
  std::filesystem::last_write_time(path, modified);
  EXPECT_FALSE(lock_is_stale(path, modified + 300s));
  EXPECT_TRUE(lock_is_stale(path, modified + 301s));
  EXPECT_FALSE(lock_is_stale(path, modified));
}

// What is at the lock path is judged without waiting, without reading more
// than a lock's worth and without following a link; all of it is stale, even
// when it would read as a live holder's id.
TEST_F(FileLockTest, AnythingButASmallRegularFileIsStaleAndReplaced) {
  const std::string live = std::to_string(::getpid());
  const std::filesystem::path holder = scratch.path() / "holder";
  write_file(holder, live);
  const struct {
    const char* what;
    std::function<void()> make;
  } cases[] = {
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
      {"link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", path); }},
      {"link to a live id", [&] { std::filesystem::create_symlink(holder, path); }},
      {"live id padded past the limit",
       [&] { write_file(path, live + std::string(kMaxLockFileBytes, ' ')); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    // A lock read that waited for a writer would hang here: bounded.
    EXPECT_TRUE(quorvel::testing::returns_within(
        std::chrono::seconds(10), std::string("judging the ") + c.what,
        [&] { return lock_is_stale(path); }, [&] { quorvel::testing::release_fifo_reader(path); }));
    auto lock = quorvel::testing::returns_within(
        std::chrono::seconds(10), std::string("taking the lock over the ") + c.what,
        [&] { return acquire(); }, [&] { quorvel::testing::release_fifo_reader(path); });
    ASSERT_TRUE(lock.has_value());
    EXPECT_EQ(std::filesystem::symlink_status(path).type(), std::filesystem::file_type::regular);
    EXPECT_EQ(read_file(path), live);
    lock.reset();
  }
  // The link's target is left alone.
  EXPECT_EQ(read_file(holder), live);
  // A live id that fits is still a holder.
  write_file(path, live + std::string(kMaxLockFileBytes - live.size(), ' '));
  EXPECT_FALSE(lock_is_stale(path));
}

TEST(LockPid, ParsesDecimalUnsigned32BitIds) {
  const struct {
    std::string text;
    std::optional<std::uint32_t> pid;
  } cases[] = {
      {"123", 123},
      {"+123", 123},
      {" 123\n", 123},
      {"4294967295", 4294967295u},
      {"0", 0},
      {"007", 7},
      {"4294967296", std::nullopt},
      {"-1", std::nullopt},
      {"", std::nullopt},
      {"1a", std::nullopt},
      {"+", std::nullopt},
      {"1 2", std::nullopt},
      {"\xE2\x80\x83"
       "42",
       42},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_lock_pid(c.text), c.pid) << c.text;
}

TEST_F(FileLockTest, APathThatCanNeverBeALockFileGivesUpWithAnError) {
  std::filesystem::create_directories(path / "inside");
  const auto lock = FileLock::acquire(path);
  ASSERT_FALSE(lock.ok());
  EXPECT_EQ(lock.error(), "cannot create the login lock " + path.string() + ": File exists");
}

}  // namespace
}  // namespace quorvel::auth
