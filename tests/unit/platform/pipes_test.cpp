// Widening the client's pipes: a pipe grows to 1 MiB (as far as the system
// allows an unprivileged process) and carries its bytes as before; anything
// else is left as it was.
#include "core/platform/pipes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace quorvel::platform {
namespace {

constexpr int kMiB = 1024 * 1024;

int pipe_max_size() {
  std::ifstream file("/proc/sys/fs/pipe-max-size");
  int size = 0;
  file >> size;
  return size;
}

TEST(WidenPipe, APipeHoldsAMiBAndItsBytesArriveIntact) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const int before = fcntl(fds[1], F_GETPIPE_SZ);
  widen_pipe(fds[0]);
  const int after = fcntl(fds[1], F_GETPIPE_SZ);
  if (pipe_max_size() < kMiB && geteuid() != 0) {
    EXPECT_EQ(after, before);  // refused: the pipe is as it was
  } else {
    ASSERT_EQ(after, kMiB);
    // A whole MiB goes in without a reader, in one write that does not block.
    ASSERT_EQ(fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
    std::string sent(kMiB, '\0');
    for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7 + i / 251);
    ASSERT_EQ(write(fds[1], sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
    std::string received(kMiB, '\0');
    std::size_t got = 0;
    while (got < received.size()) {
      const ssize_t n = read(fds[0], received.data() + got, received.size() - got);
      ASSERT_GT(n, 0);
      got += static_cast<std::size_t>(n);
    }
    EXPECT_TRUE(received == sent);
  }
  // Widening again changes nothing.
  widen_pipe(fds[1]);
  EXPECT_EQ(fcntl(fds[1], F_GETPIPE_SZ), after);
  close(fds[0]);
  close(fds[1]);
}

TEST(WidenPipe, ASocketIsLeftAsItWas) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  int sent_before = 0;
  socklen_t length = sizeof sent_before;
  ASSERT_EQ(getsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &sent_before, &length), 0);
  widen_pipe(fds[0]);
  int sent_after = 0;
  ASSERT_EQ(getsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &sent_after, &length), 0);
  EXPECT_EQ(sent_after, sent_before);
  ASSERT_EQ(write(fds[0], "x\n", 2), 2);
  char got[2] = {};
  ASSERT_EQ(read(fds[1], got, 2), 2);
  EXPECT_EQ(std::string(got, 2), "x\n");
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace quorvel::platform
