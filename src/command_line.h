// The command grammar: one argument serves; a command word and a server id
// manage authorization; "--help", "-h" and "--version" print the usage or
// the version; anything else is a usage error.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace quorvel {

inline constexpr std::string_view kUsage =
    "usage: quorvel-bridge [login|logout|status] <server-id>";

enum class Command { serve, login, logout, status, help, version };

struct Invocation {
  Command command;
  std::string server_id;  // empty for help and version
};

// `arguments` excludes the program name. "--help", "-h" and "--version" are
// reserved words: any argument that is one of them asks for the usage (the
// help words win) or the version, whatever else is given. Fails with kUsage,
// or with a message when an argument is not UTF-8 text.
Result<Invocation> parse_command_line(const std::vector<std::string>& arguments);

// What "--help" prints on standard output: the usage, the commands, the
// files and where servers.json lives, the environment, and where to read
// more. Ends with a newline.
std::string help_text();

// What "--version" prints: "quorvel-bridge <version>" and a newline.
std::string version_text();

}  // namespace quorvel
