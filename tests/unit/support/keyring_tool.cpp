/*
 * Runs command-line programs as child processes and judges the keyring by their exit status and
 * output. The store, lookup, clear, count and lock calls build an argument list for run_tool,
 * which blocks until its child has ended. The two calls about the default collection first run
 * another child to turn the alias into an object path. No state is kept between calls.
 */
#include "tests/unit/support/keyring_tool.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "core/base/descriptor.h"
#include "tests/unit/support/portable_descriptors.h"

// Handed to posix_spawnp so that the child sees the same session bus address as the test.
extern char** environ;

namespace quorvel::testing {
namespace {

// Store, lookup, clear and count must pass the same value, or they would not match each other's
// items.
constexpr const char* kService = "Quorvel MCP";

std::string read_all(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

// Takes the text between the first and the last quote. With no quote, or a single one (open equals
// close), the result is empty, which is also what a tool that failed without output gives.
std::string default_collection_path() {
  const ToolRun alias = run_tool({"gdbus", "call", "--session", "--dest", "org.freedesktop.secrets",
                                  "--object-path", "/org/freedesktop/secrets", "--method",
                                  "org.freedesktop.Secret.Service.ReadAlias", "default"});
  // (objectpath '/org/freedesktop/secrets/collection/login',)
  const auto open = alias.output.find('\'');
  const auto close = alias.output.rfind('\'');
  if (open == std::string::npos || close <= open) return {};
  return alias.output.substr(open + 1, close - open - 1);
}

}  // namespace

// `argv` must not be empty, since args[0] names the program. A failure before the child starts
// returns the initial exit_status of -1 and no output.
ToolRun run_tool(const std::vector<std::string>& argv, const std::string& input) {
  ToolRun run;
  int to_child[2];
  int from_child[2];
  if (cloexec_pipe(to_child) != 0) return run;
  if (cloexec_pipe(from_child) != 0) {
    ::close(to_child[0]);
    ::close(to_child[1]);
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The pipe ends are close-on-exec, but dup2 clears that flag on the copies, so the child keeps
  // just its standard streams. It holds no write end of its own input and can therefore see end of
  // file.
  posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t child = -1;
  const int spawned = posix_spawnp(&child, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_child[0]);
  ::close(from_child[1]);
  if (spawned == 0) {
    (void)write_all(to_child[1], {input});
    ::close(to_child[1]);
    // Reading comes before waitpid because a child that fills the pipe would block and never exit.
    // End of file arrives only because the parent has already closed its copy of the write end.
    run.output = read_all(from_child[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal leaves exit_status at -1.
    if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
  } else {
    ::close(to_child[1]);
  }
  ::close(from_child[0]);
  return run;
}

bool keyring_available() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return address != nullptr && *address != '\0';
}

// The secret travels on standard input, so it does not appear in the argument list.
bool keyring_store(const std::string& account, const std::string& data) {
  return run_tool({"secret-tool", "store", "--label=stored by a test", "service", kService,
                   "account", account},
                  data)
             .exit_status == 0;
}

std::optional<std::string> keyring_lookup(const std::string& account) {
  ToolRun run = run_tool({"secret-tool", "lookup", "service", kService, "account", account});
  // A found item with an empty secret gives an empty string, not nullopt.
  if (run.exit_status != 0) return std::nullopt;
  return std::move(run.output);
}

void keyring_clear(const std::string& account) {
  (void)run_tool({"secret-tool", "clear", "service", kService, "account", account});
}

int keyring_count(const std::string& account) {
  // One "[<item path>]" line per item on standard output.
  const ToolRun run =
      run_tool({"secret-tool", "search", "--all", "service", kService, "account", account});
  int items = 0;
  std::size_t line = 0;
  // Looks only at the first character of each line, so a bracket further in is not counted. For
  // "[/1]\nx\n[/2]\n" the lines start at 0, 5 and 7, and the count is 2.
  while (line < run.output.size()) {
    if (run.output[line] == '[') ++items;
    const std::size_t end = run.output.find('\n', line);
    if (end == std::string::npos) break;
    line = end + 1;
  }
  return items;
}

bool lock_default_collection() {
  const std::string collection = default_collection_path();
  if (collection.empty()) return false;
  // The last argument is an array of object paths in GVariant text, here with one element, such as
  // ['/a/b'].
  return run_tool({"gdbus", "call", "--session", "--dest", "org.freedesktop.secrets",
                   "--object-path", "/org/freedesktop/secrets", "--method",
                   "org.freedesktop.Secret.Service.Lock", "['" + collection + "']"})
             .exit_status == 0;
}

bool default_collection_locked() {
  const std::string collection = default_collection_path();
  const ToolRun run =
      run_tool({"gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
                collection, "--method", "org.freedesktop.DBus.Properties.Get",
                "org.freedesktop.Secret.Collection", "Locked"});
  // A failed call prints nothing on standard output, so it reads as not locked.
  return run.output.find("true") != std::string::npos;
}

}  // namespace quorvel::testing
