// Small text routines on UTF-8 byte strings.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel::utf8 {

// True when `text` is well-formed UTF-8 (no overlongs, surrogates or values
// past U+10FFFF).
bool is_valid(std::string_view text);

// A copy of `bytes` with every ill-formed sequence replaced by U+FFFD, one
// replacement per maximal invalid subpart (the usual "lossy" decoding).
std::string decode_lossy(std::string_view bytes);

// `text` (valid UTF-8) without the Unicode White_Space characters at both ends.
std::string_view trim(std::string_view text);

// True when `text` (valid UTF-8) is empty or only Unicode White_Space.
bool is_blank(std::string_view text);

// The first `max_chars` code points of `text` (valid UTF-8), never cut inside
// a character.
std::string_view prefix_chars(std::string_view text, std::size_t max_chars);

// `bytes` as a double-quoted string for a diagnostic: quotes, backslashes and
// control characters escaped as in JSON ("\n", "\u0000"; the C1 controls
// U+0080 to U+009F too, "\u0085"), ill-formed sequences replaced by U+FFFD.
// The result is one line of valid UTF-8 without control characters.
std::string quote(std::string_view bytes);

// `bytes` made fit for one line of a diagnostic on a terminal: ill-formed
// sequences replaced by U+FFFD; CR, LF and TAB written as the two characters
// "\r", "\n" and "\t"; every other C0 control character, DEL and every C1
// control character (U+0080 to U+009F) written as the six characters
// "\u00XX" (lower-case hex). Nothing else is changed, backslashes included.
std::string one_line(std::string_view bytes);

}  // namespace quorvel::utf8
