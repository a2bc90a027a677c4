// The POSIX half of core/platform/process.h, shared by every OS.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "core/base/utf8.h"
#include "core/platform/process.h"

extern char** environ;

namespace quorvel::platform {
namespace {

// posix_spawn's file actions, released on every path.
class FileActions {
 public:
  FileActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  ~FileActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;

  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  bool ok_ = false;
};

void reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

namespace detail {

bool spawn_detached(const std::string& program, const std::string& argument) {
  // The opener may echo its argument to our standard error, which bypasses
  // the escaping of our own diagnostics: an argument a terminal would act on
  // is not handed over, and the caller prints it itself, escaped.
  if (utf8::one_line(argument) != argument) return false;
  FileActions actions;
  if (!actions.ok()) return false;
  // Our stdin belongs to the AI client and our stdout carries only protocol
  // lines: the child gets neither.
  if (posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0) !=
          0 ||
      posix_spawn_file_actions_adddup2(actions.get(), STDERR_FILENO, STDOUT_FILENO) != 0) {
    return false;
  }
  std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(argument.c_str()),
                          nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ) != 0) {
    return false;
  }
  // Nobody waits for the opener, but it must not stay a zombie for the rest of
  // a long serve run.
  try {
    std::thread(reap, pid).detach();
  } catch (const std::system_error&) {
    // Without a thread the child stays unreaped until we exit; it was started.
  }
  return true;
}

}  // namespace detail

bool process_alive(std::uint32_t pid) {
  using Pid = std::make_signed_t<pid_t>;
  if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<Pid>::max())) return false;
  return kill(static_cast<pid_t>(pid), 0) == 0;
}

}  // namespace quorvel::platform
