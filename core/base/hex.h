// Hexadecimal digits, as percent-encoding and hex dumps write them.
#pragma once

#include <optional>

namespace quorvel {

// The value (0 to 15) of the hexadecimal digit `c`, either case; none for any
// other character.
std::optional<unsigned> hex_value(char c);

}  // namespace quorvel
