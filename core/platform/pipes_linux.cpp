#include <fcntl.h>

#include "core/platform/pipes.h"

namespace quorvel::platform {

void widen_pipe(int fd) {
  constexpr int kPipeBytes = 1024 * 1024;
  // Above /proc/sys/fs/pipe-max-size, or past the user's share of pipe
  // memory, an unprivileged process gets EPERM, and any descriptor that is
  // no pipe EBADF or EINVAL: the pipe keeps its size.
  if (fcntl(fd, F_GETPIPE_SZ) >= kPipeBytes) return;
  (void)fcntl(fd, F_SETPIPE_SZ, kPipeBytes);
}

}  // namespace quorvel::platform
