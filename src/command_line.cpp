#include "src/command_line.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/base/utf8.h"

namespace quorvel {
namespace {

struct CommandWord {
  std::string_view word;
  Command command;
};

// Compared byte for byte, and only in the first of exactly two arguments.
constexpr std::array<CommandWord, 3> kCommandWords{{
    {"login", Command::login},
    {"logout", Command::logout},
    {"status", Command::status},
}};

// Taken wherever they stand, so that "quorvel-bridge status --help" helps
// rather than looks up a server named "--help". Earlier entries win.
constexpr std::array<CommandWord, 3> kReservedWords{{
    {"--help", Command::help},
    {"-h", Command::help},
    {"--version", Command::version},
}};

}  // namespace

Result<Invocation> parse_command_line(const std::vector<std::string>& arguments) {
  for (const CommandWord& entry : kReservedWords) {
    if (std::find(arguments.begin(), arguments.end(), entry.word) != arguments.end()) {
      return Invocation{entry.command, std::string()};
    }
  }
  for (const std::string& argument : arguments) {
    if (!utf8::is_valid(argument)) return fail("argument is not valid UTF-8");
  }
  if (arguments.size() == 1) return Invocation{Command::serve, arguments[0]};
  if (arguments.size() == 2) {
    for (const CommandWord& entry : kCommandWords) {
      if (arguments[0] == entry.word) return Invocation{entry.command, arguments[1]};
    }
  }
  return fail(std::string(kUsage));
}

std::string help_text() {
  return std::string(kUsage) +
         "\n"
         "\n"
         "Relays an AI client's MCP messages on standard input and output to a remote\n"
         "MCP server over HTTP, and logs in to that server with OAuth 2.\n"
         "\n"
         "  quorvel-bridge <server-id>          serve: the command an AI client runs\n"
         "  quorvel-bridge login <server-id>    authorize in the browser now\n"
         "  quorvel-bridge logout <server-id>   revoke and forget the server's tokens\n"
         "  quorvel-bridge status <server-id>   print {\"authorized\":true|false}\n"
         "  quorvel-bridge --help | -h          print this help\n"
         "  quorvel-bridge --version            print the version\n"
         "\n"
         "Files, in $HOME/Library/Application Support/Quorvel/ on every system:\n"
         "  servers.json          the servers: {\"servers\": {\"<id>\": {\"url\": "
         "\"https://...\"}}}\n"
         "                        and, optionally, \"network\" (a proxy, extra trusted CAs)\n"
         "  auth/<server-id>.*    tokens when no keychain is available, and lock files\n"
         "\n"
         "Environment:\n"
         "  QUORVEL_BRIDGE_LOG    \"stderr\" or a file path: a diagnostic line per exchange,\n"
         "                        login and refresh (never a token or a message body)\n"
         "\n"
         "Exit status: 0 on success, 1 on failure (the reason on standard error).\n"
         "More: README.md, in the sources or installed in share/doc/quorvel-bridge/.\n";
}

std::string version_text() { return "quorvel-bridge " QUORVEL_BRIDGE_VERSION "\n"; }

}  // namespace quorvel
