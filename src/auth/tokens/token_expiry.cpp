#include "src/auth/tokens/token_expiry.h"

#include <chrono>
#include <limits>

namespace quorvel::auth {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Sums that would wrap stay at the largest time instead.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > kMax - a ? kMax : a + b;
}

}  // namespace

std::uint64_t unix_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::uint64_t expires_at_for(std::uint64_t lifetime_seconds, std::uint64_t now) {
  const std::uint64_t usable = lifetime_seconds > kLifetimeAllowanceSeconds
                                   ? lifetime_seconds - kLifetimeAllowanceSeconds
                                   : 0;
  return saturating_add(now, usable);
}

bool is_usable(const Tokens& tokens, std::uint64_t now) {
  if (!tokens.expires_at) return true;
  return *tokens.expires_at > saturating_add(now, kFreshnessMarginSeconds);
}

}  // namespace quorvel::auth
