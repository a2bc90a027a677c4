#include "src/command_line.h"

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

}  // namespace

Result<Invocation> parse_command_line(const std::vector<std::string>& arguments) {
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

}  // namespace quorvel
