// The refresh lock between threads and with child processes: exclusion, the
// bounded wait, removal by logout, and no descriptor left to a child.
#include "src/auth/tokens/refresh_lock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/unit/support/scratch_dir.h"

extern char** environ;

namespace quorvel::auth {
namespace {

using quorvel::testing::ScratchDir;
using std::chrono::milliseconds;

// Long enough for a lock that is free to be had on a loaded machine.
constexpr milliseconds kPatience{10000};
// How long a test lets a waiter wait for a lock that must stay taken.
constexpr milliseconds kShortWait{200};

class RefreshLockTest : public ::testing::Test {
 protected:
  // Takes the lock, which the test expects to get.
  RefreshLock take() const {
    auto lock = RefreshLock::acquire(file, kPatience);
    EXPECT_TRUE(lock.ok()) << (lock.ok() ? "" : lock.error());
    if (!lock || !*lock) std::abort();
    return std::move(**lock);
  }
  // True when the lock could be had within kShortWait.
  bool free_now() const {
    auto lock = RefreshLock::acquire(file, kShortWait);
    EXPECT_TRUE(lock.ok()) << (lock.ok() ? "" : lock.error());
    return lock.ok() && lock->has_value();
  }

  ScratchDir scratch;
  // In a directory that does not exist yet, as a server's first refresh finds it.
  std::filesystem::path file = scratch.path() / "auth" / "server.refresh-lock";
};

TEST_F(RefreshLockTest, OneHolderAtATimeAndTheWaitIsBounded) {
  {
    RefreshLock held = take();
    EXPECT_TRUE(std::filesystem::exists(file));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(free_now());
    EXPECT_GE(std::chrono::steady_clock::now() - start, kShortWait);
  }
  EXPECT_TRUE(free_now());
}

TEST_F(RefreshLockTest, AWaiterGetsTheLockWhenTheHolderLetsGo) {
  auto holder = std::make_optional(take());
  auto waiter =
      std::async(std::launch::async, [&] { return RefreshLock::acquire(file, kPatience); });
  EXPECT_EQ(waiter.wait_for(kShortWait), std::future_status::timeout);
  holder.reset();
  auto got = waiter.get();
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_TRUE(got->has_value());
}

// Logout removes the file while holding it. A waiter already blocked on the
// removed file must not take that for the lock: it would hold it beside
// whoever opens the new file of the same name.
TEST_F(RefreshLockTest, AWaiterOnARemovedFileStartsOverOnTheNewOne) {
  auto holder = std::make_optional(take());
  auto waiter =
      std::async(std::launch::async, [&] { return RefreshLock::acquire(file, kPatience); });
  EXPECT_EQ(waiter.wait_for(kShortWait), std::future_status::timeout);
  holder->remove_file();
  EXPECT_FALSE(std::filesystem::exists(file));
  holder.reset();
  auto got = waiter.get();
  ASSERT_TRUE(got.ok()) << got.error();
  ASSERT_TRUE(got->has_value());
  EXPECT_FALSE(free_now());
}

// The waiter got the old file's flock only after it was replaced by a new
// file, now locked by someone else: it must start over on the new file and
// wait for that holder, not take itself for the holder.
TEST_F(RefreshLockTest, AWaiterOnAReplacedFileWaitsForTheNewFilesHolder) {
  auto holder = RefreshLock::acquire(file, kShortWait);
  ASSERT_TRUE(holder.ok() && holder->has_value());
  auto waiter = std::async(std::launch::async,
                           [&] { return RefreshLock::acquire(file, std::chrono::seconds(30)); });
  EXPECT_EQ(waiter.wait_for(kShortWait), std::future_status::timeout);
  // Another contender replaces the file and locks the new one.
  ASSERT_EQ(::unlink(file.c_str()), 0);
  const int replaced = ::open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(replaced, 0);
  ASSERT_EQ(::flock(replaced, LOCK_EX | LOCK_NB), 0);
  holder->reset();  // the old file's lock is free now
  EXPECT_EQ(waiter.wait_for(std::chrono::seconds(1)), std::future_status::timeout);
  ::close(replaced);
  ASSERT_EQ(waiter.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto got = waiter.get();
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_TRUE(got->has_value());
}

// Without a usable file the threads of this process still exclude each
// other, and removing the "file" of such a lock touches nothing.
TEST_F(RefreshLockTest, ALockThatCannotExistFallsBackToAProcessWideLock) {
  std::filesystem::create_directories(file / "x");  // a directory in its place
  auto first = RefreshLock::acquire(file, kShortWait);
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(first->has_value());
  auto second =
      std::async(std::launch::async, [&] { return RefreshLock::acquire(file, kShortWait); });
  auto refused = second.get();
  ASSERT_TRUE(refused.ok());
  EXPECT_FALSE(refused->has_value());
  (*first)->remove_file();
  EXPECT_TRUE(std::filesystem::is_directory(file / "x"));
  first->reset();
  // A mutex is released by the thread that holds it, so the lock taken on
  // another thread is let go there.
  auto third = std::async(std::launch::async, [&] {
    auto taken = RefreshLock::acquire(file, kShortWait);
    return taken.ok() && taken->has_value();
  });
  EXPECT_TRUE(third.get());
}

// Sets an environment variable for one test, and puts back what was there.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The only file in `dir`, or an empty path.
std::filesystem::path only_file_in(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error))
    found.push_back(entry.path());
  return found.size() == 1 ? found[0] : std::filesystem::path();
}

// Whether another open file (as another process has) could lock `file` now.
bool lockable_elsewhere(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return locked;
}

mode_t mode_of(const std::filesystem::path& path) {
  struct stat facts {};
  return ::lstat(path.c_str(), &facts) == 0 ? facts.st_mode & 07777 : 0;
}

// A lock file that cannot be one is stood in for by a file lock of the
// user's that other processes find too: in the runtime directory, else in
// the temporary directory; a place there that is not the user's alone (open
// to others, a link) is passed over.
TEST_F(RefreshLockTest, ALockThatCannotExistIsStoodInForAcrossProcesses) {
  std::filesystem::create_directories(file / "x");
  const auto runtime = scratch.path() / "run";
  const auto temporary = scratch.path() / "tmp";
  std::filesystem::create_directories(runtime);
  std::filesystem::create_directories(temporary);
  ::chmod(runtime.c_str(), 0700);
  const ScopedVariable runtime_variable("XDG_RUNTIME_DIR", runtime.string());
  const ScopedVariable temporary_variable("TMPDIR", temporary.string());
  const auto private_temporary = temporary / ("quorvel-bridge-" + std::to_string(::geteuid()));

  {
    RefreshLock held = take();
    const auto stand_in = only_file_in(runtime / "quorvel-bridge");
    ASSERT_FALSE(stand_in.empty());
    EXPECT_EQ(stand_in.filename().string().rfind("server.refresh-lock-", 0), 0u) << stand_in;
    EXPECT_EQ(mode_of(runtime / "quorvel-bridge"), 0700u);
    EXPECT_EQ(mode_of(stand_in), 0600u);
    EXPECT_FALSE(lockable_elsewhere(stand_in)) << "another process would take it too";
    EXPECT_FALSE(free_now());
    EXPECT_FALSE(std::filesystem::exists(private_temporary));
  }
  EXPECT_TRUE(lockable_elsewhere(only_file_in(runtime / "quorvel-bridge")));

  // Open to the group: passed over for the temporary directory.
  ::chmod((runtime / "quorvel-bridge").c_str(), 0770);
  {
    RefreshLock held = take();
    const auto stand_in = only_file_in(private_temporary);
    ASSERT_FALSE(stand_in.empty());
    EXPECT_EQ(mode_of(private_temporary), 0700u);
    EXPECT_FALSE(lockable_elsewhere(stand_in));
  }

  // A link where the private directory belongs: nothing but the lock of
  // this process is left.
  std::filesystem::remove_all(private_temporary);
  std::filesystem::create_directory_symlink(runtime, private_temporary);
  {
    RefreshLock held = take();
    EXPECT_TRUE(lockable_elsewhere(only_file_in(runtime / "quorvel-bridge")));
    auto other = std::async(std::launch::async, [&] { return free_now(); });
    EXPECT_FALSE(other.get()) << "still one at a time in this process";
  }
}

// A child started while the lock is held (a browser, say) must not keep it
// after its parent let it go.
TEST_F(RefreshLockTest, AChildProcessDoesNotInheritTheLock) {
  pid_t child = -1;
  {
    RefreshLock held = take();
    const char* argv[] = {"sleep", "30", nullptr};
    ASSERT_EQ(
        ::posix_spawn(&child, "/bin/sleep", nullptr, nullptr, const_cast<char**>(argv), environ),
        0);
  }
  const bool free = free_now();
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_TRUE(free);
}

}  // namespace
}  // namespace quorvel::auth
