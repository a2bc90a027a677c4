// The command grammar: one argument serves; a command word and a server id
// manage authorization; anything else is a usage error.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace quorvel {

inline constexpr std::string_view kUsage =
    "usage: quorvel-bridge [login|logout|status] <server-id>";

enum class Command { serve, login, logout, status };

struct Invocation {
  Command command;
  std::string server_id;
};

// `arguments` excludes the program name. Fails with kUsage, or with a message
// when an argument is not UTF-8 text.
Result<Invocation> parse_command_line(const std::vector<std::string>& arguments);

}  // namespace quorvel
