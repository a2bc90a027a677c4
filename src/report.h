// Diagnostics on standard error. The program keeps no log: a failure is one
// line, "quorvel-bridge: <message>", written as one unit so lines of different
// threads never interleave.
#pragma once

#include <string_view>

namespace quorvel {

inline constexpr std::string_view kProgramPrefix = "quorvel-bridge: ";

// Writes "quorvel-bridge: <message>\n" to standard error, the message made
// one line of valid UTF-8 (utf8::one_line).
void report_error(std::string_view message);

// Writes "quorvel-bridge: <message>" and then `url` on a line of its own, both
// lines as one unit, so that a user can copy the address whole.
void report_with_url(std::string_view message, std::string_view url);

}  // namespace quorvel
