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

}  // namespace quorvel::utf8
