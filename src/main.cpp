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
#include "src/auth/login/discovery.h"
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

// What `login` says of a server it has nothing to do for; the bridge serves
// it as it is.
constexpr std::string_view kUsesConfiguredAuthorization =
    "uses the Authorization header of its entry in servers.json; there is nothing to log in to";
constexpr std::string_view kAsksForNoAuthorization =
    "did not ask for authorization (it answered without a 401 and publishes no OAuth metadata); "
    "there is nothing to log in to";
// The start of discovery's error for a server with no metadata at all.
constexpr std::string_view kNoMetadata = "no OAuth authorization server metadata found for ";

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

  // Read once: the entry and the network settings come from the same text.
  auto registry = read_registry(paths);
  if (!registry) fail_with(registry.error());
  auto entry = entry_in(*registry, id);
  if (!entry) fail_with(entry.error());
  const std::string& url = entry->url;
  // Only the commands that reach the server need its headers' variables.
  auth::ServerSettings settings;
  if (invocation->command == Command::serve || invocation->command == Command::login) {
    auto configured = settings_of(id, *entry, process_environment());
    if (!configured) fail_with(configured.error());
    settings = std::move(*configured);
  }

  http::global_init();
  if (auto log = diagnostic_log::start_from_environment(); !log) fail_with(log.error());
  if (auto network = apply_network_options(registry->text); !network) fail_with(network.error());
  if (invocation->command == Command::serve) {
    platform::memory::return_large_blocks_to_system();
    if (auto failure = proxy::serve(paths, id, url, entry->oauth, settings)) {
      report_error(failure->message);
      finish(failure->kind == proxy::ServeFailure::Kind::thread ? kExitFatal : kExitFailure);
    }
    return kExitSuccess;
  }

  const auth::AuthSession session(paths, id, url, entry->oauth, settings);
  switch (invocation->command) {
    case Command::login: {
      if (settings.has_fixed_authorization()) {
        report_error("`" + id + "` " + std::string(kUsesConfiguredAuthorization));
        return kExitSuccess;
      }
      // A server id that cannot name files is refused before any exchange.
      if (auto usable = session.record().usable_for_files(); !usable) fail_with(usable.error());
      // Asked here, before the lock, so that a server that cannot be reached
      // says so; the login's discovery starts from the answer.
      auto answer = auth::send_probe(url, settings.headers);
      if (!answer) fail_with("request failed: " + answer.error());
      // On a terminal the user may finish by pasting the address the browser
      // ended on; a script's standard input is left alone.
      auth::LoginOptions options;
      options.probe_answer = *answer;
      if (::isatty(STDIN_FILENO) == 1) options.paste_fd = STDIN_FILENO;
      auto tokens = session.interactive_login(options);
      if (!tokens && answer->status != 401 && tokens.error().starts_with(kNoMetadata)) {
        report_error("`" + id + "` " + std::string(kAsksForNoAuthorization));
        return kExitSuccess;
      }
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
