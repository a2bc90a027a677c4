#include "core/platform/pipes.h"

namespace quorvel::platform {

// Pipes keep the system's size.
void widen_pipe(int) {}

}  // namespace quorvel::platform
