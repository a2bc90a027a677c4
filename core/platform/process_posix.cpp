// The POSIX half of core/platform/process.h, shared by every OS.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <limits>
#include <optional>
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

// Starts `command` (program first) with stdin from /dev/null and stdout to our
// stderr; the program is looked for in PATH when `search_path`. The process id,
// or none when it could not be started or an argument is unsafe to show.
std::optional<pid_t> start(const std::vector<std::string>& command, bool search_path) {
  if (command.empty()) return std::nullopt;
  // The opener may echo its arguments to our standard error, which bypasses
  // the escaping of our own diagnostics: an argument a terminal would act on
  // is not handed over, and the caller prints it itself, escaped.
  for (const std::string& word : command) {
    if (utf8::one_line(word) != word) return std::nullopt;
  }
  FileActions actions;
  if (!actions.ok()) return std::nullopt;
  // Our stdin belongs to the AI client and our stdout carries only protocol
  // lines: the child gets neither.
  if (posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0) !=
          0 ||
      posix_spawn_file_actions_adddup2(actions.get(), STDERR_FILENO, STDOUT_FILENO) != 0) {
    return std::nullopt;
  }
  std::vector<char*> argv;
  argv.reserve(command.size() + 1);
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int started = search_path ? posix_spawnp(&pid, command.front().c_str(), actions.get(),
                                                 nullptr, argv.data(), environ)
                                  : posix_spawn(&pid, command.front().c_str(), actions.get(),
                                                nullptr, argv.data(), environ);
  if (started != 0) return std::nullopt;
  return pid;
}

// Nobody waits for the opener, but it must not stay a zombie for the rest of
// a long serve run.
void reap_in_background(pid_t pid) {
  try {
    std::thread(reap, pid).detach();
  } catch (const std::system_error&) {
    // Without a thread the child stays unreaped until we exit; it was started.
  }
}

}  // namespace

namespace detail {

bool spawn_detached(const std::string& program, const std::string& argument) {
  const auto pid = start({program, argument}, /*search_path=*/false);
  if (!pid) return false;
  reap_in_background(*pid);
  return true;
}

bool spawn_detached_command(const std::vector<std::string>& command) {
  const auto pid = start(command, /*search_path=*/true);
  if (!pid) return false;
  reap_in_background(*pid);
  return true;
}

bool run_opener(const std::string& program, const std::string& argument,
                std::chrono::milliseconds limit) {
  const auto pid = start({program, argument}, /*search_path=*/false);
  if (!pid) return false;
  // Polled rather than blocked on, so that an opener that hangs cannot hold
  // the login: past the limit it counts as started, as on systems whose
  // opener is never waited for.
  constexpr auto kPoll = std::chrono::milliseconds(20);
  for (auto waited = std::chrono::milliseconds(0); waited < limit; waited += kPoll) {
    int status = 0;
    const pid_t done = waitpid(*pid, &status, WNOHANG);
    if (done == *pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (done < 0 && errno != EINTR) return false;
    std::this_thread::sleep_for(kPoll);
  }
  reap_in_background(*pid);
  return true;
}

}  // namespace detail

bool process_alive(std::uint32_t pid) {
  using Pid = std::make_signed_t<pid_t>;
  if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<Pid>::max())) return false;
  return kill(static_cast<pid_t>(pid), 0) == 0;
}

}  // namespace quorvel::platform
