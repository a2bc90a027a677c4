// When a token record counts as expired, and the clock that decides it.
#pragma once

#include <cstdint>

#include "src/auth/tokens/tokens.h"

namespace quorvel::auth {

// Taken off the lifetime a token endpoint announces, so a token is never sent
// in the last moments the server still accepts it.
inline constexpr std::uint64_t kLifetimeAllowanceSeconds = 30;

// A stored access token is used only while it has more than this left. With
// the allowance above, a token is used until at most 90 s before the lifetime
// its server announced.
inline constexpr std::uint64_t kFreshnessMarginSeconds = 60;

// Wall-clock seconds since the Unix epoch; 0 when the clock reads earlier.
std::uint64_t unix_now();

// The expires_at of a token that the server says lives `lifetime_seconds`,
// issued at `now`: now + max(lifetime - 30, 0).
std::uint64_t expires_at_for(std::uint64_t lifetime_seconds, std::uint64_t now);

// True when the record's access token may still be sent at `now`: it never
// expires, or expires more than kFreshnessMarginSeconds later.
bool is_usable(const Tokens& tokens, std::uint64_t now);

}  // namespace quorvel::auth
