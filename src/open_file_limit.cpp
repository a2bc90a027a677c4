#include "src/open_file_limit.h"

#include <sys/resource.h>

#include <algorithm>

namespace quorvel {
namespace {

// macOS refuses a soft limit above its per-process ceiling (OPEN_MAX) even
// when the hard limit reads as unlimited; this is that ceiling.
constexpr rlim_t kMacosDescriptorCeiling = 10240;

bool set_soft_limit(rlimit limits, rlim_t soft) {
  limits.rlim_cur = soft;
  return ::setrlimit(RLIMIT_NOFILE, &limits) == 0;
}

}  // namespace

void raise_open_file_limit() {
  rlimit limits{};
  if (::getrlimit(RLIMIT_NOFILE, &limits) != 0) return;
  if (limits.rlim_cur == limits.rlim_max) return;
  if (set_soft_limit(limits, limits.rlim_max)) return;
  const rlim_t ceiling = std::min(limits.rlim_max, kMacosDescriptorCeiling);
  if (ceiling > limits.rlim_cur) (void)set_soft_limit(limits, ceiling);
}

}  // namespace quorvel
