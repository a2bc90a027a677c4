// The command the BROWSER environment variable names for a URL, read the way
// xdg-open reads it on Linux, for the systems whose own opener ignores it.
// Kept apart from the macOS opener so that the rule is tested on every system.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::platform {

// The program and arguments that open `url` per `browser`, the variable's
// value: a list of commands separated by ':', of which the first non-empty
// one is used. A command is split into words at spaces and tabs (no quoting,
// as xdg-open does not evaluate it either); each "%s" in a word becomes the
// URL, and without any "%s" the URL is added as the last argument. None when
// the value names no command.
std::optional<std::vector<std::string>> browser_command(std::string_view browser,
                                                        std::string_view url);

}  // namespace quorvel::platform
