// quorvel-bridge: relays an AI client's stdio MCP messages to a remote MCP
// server over HTTP, and manages that server's OAuth authorization.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/base/diagnostic_log.h"
#include "core/http/client.h"
#include "core/paths/paths.h"
#include "core/platform/memory.h"
#include "src/auth/auth_session.h"
#include "src/command_line.h"
#include "src/network_config.h"
#include "src/open_file_limit.h"
#include "src/proxy/serve.h"
#include "src/registry.h"
#include "src/report.h"

namespace {

using namespace quorvel;

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
// Serving could not go on at all: a message thread could not be started.
constexpr int kExitFatal = 101;

// Ends the process at once: message threads may still be running, and they
// are not waited for.
[[noreturn]] void finish(int status) { std::_Exit(status); }

[[noreturn]] void fail_with(const std::string& message) {
  report_error(message);
  finish(kExitFailure);
}

void write_stdout_line(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Help and version: their text on standard output; success unless it could
// not be written whole.
int write_stdout(const std::string& text) {
  const bool written = std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
  return written ? kExitSuccess : kExitFailure;
}

int run(const std::vector<std::string>& arguments) {
  const paths::Paths paths = paths::Paths::from_env();
  auto invocation = parse_command_line(arguments);
  if (!invocation) fail_with(invocation.error());
  if (invocation->command == Command::help) return write_stdout(help_text());
  if (invocation->command == Command::version) return write_stdout(version_text());
  const std::string& id = invocation->server_id;

  auto entry = resolve_entry(paths, id);
  if (!entry) fail_with(entry.error());
  const std::string& url = entry->url;

  http::global_init();
  if (auto log = diagnostic_log::start_from_environment(); !log) fail_with(log.error());
  if (auto network = apply_network_options(paths); !network) fail_with(network.error());
  if (invocation->command == Command::serve) {
    platform::memory::return_large_blocks_to_system();
    if (auto failure = proxy::serve(paths, id, url, entry->oauth, entry->client_metadata_url)) {
      report_error(failure->message);
      finish(failure->kind == proxy::ServeFailure::Kind::thread ? kExitFatal : kExitFailure);
    }
    return kExitSuccess;
  }

  const auth::AuthSession session(paths, id, url, entry->oauth, entry->client_metadata_url);
  switch (invocation->command) {
    case Command::login: {
      // On a terminal the user may finish by pasting the address the browser
      // ended on; a script's standard input is left alone.
      auth::LoginOptions options;
      if (::isatty(STDIN_FILENO) == 1) options.paste_fd = STDIN_FILENO;
      auto tokens = session.interactive_login(options);
      if (!tokens) fail_with(tokens.error());
      report_error("authorized `" + id + "`");
      return kExitSuccess;
    }
    case Command::logout: {
      const auto deleted = session.logout();
      if (!deleted) fail_with(deleted.error());
      report_error(*deleted ? "logged out of `" + id + "`" : "`" + id + "` had no session");
      return kExitSuccess;
    }
    case Command::status: {
      const auto tokens = session.record().read_tokens();
      if (!tokens) fail_with(tokens.error());
      const bool authorized = tokens->has_value();
      write_stdout_line(authorized ? R"({"authorized":true})" : R"({"authorized":false})");
      return kExitSuccess;
    }
    case Command::serve:
    case Command::help:
    case Command::version:
      break;
  }
  return kExitSuccess;
}

}  // namespace

int main(int argc, char** argv) {
  // A client that has gone away must make our writes fail, not kill us.
  std::signal(SIGPIPE, SIG_IGN);
  raise_open_file_limit();
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  finish(run(arguments));
}
