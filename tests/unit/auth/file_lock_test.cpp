// The login lock file: creation, release, and every way a present lock is
// judged stale or held.
#include "src/auth/file_lock.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>

#include "tests/unit/support/scratch_dir.h"

extern char** environ;

namespace quorvel::auth {
namespace {

using namespace std::chrono_literals;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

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
