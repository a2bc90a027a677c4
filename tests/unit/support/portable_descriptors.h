// Descriptor calls of the test helpers in forms both Linux and macOS have.
// macOS has no pipe2, accept4, SOCK_CLOEXEC or MSG_NOSIGNAL: there the
// close-on-exec flag is set right after the call (a fork in that instant
// could inherit the descriptor, which no test depends on), and a socket is
// kept from raising SIGPIPE by SO_NOSIGPIPE. Linux keeps the atomic calls.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>

namespace quorvel::testing {

namespace detail {

// `fd` unchanged, closed on exec; -1 stays -1.
inline int close_on_exec(int fd) {
  if (fd >= 0) (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
}

// Writes to `fd` after its peer has gone fail with EPIPE instead of raising
// SIGPIPE (macOS: a property of the socket; Linux: MSG_NOSIGNAL per send).
inline int without_sigpipe(int fd) {
#ifdef SO_NOSIGPIPE
  if (fd >= 0) {
    const int on = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
  }
#endif
  return fd;
}

}  // namespace detail

// pipe2(fds, O_CLOEXEC): 0, or -1 with errno.
inline int cloexec_pipe(int fds[2]) {
#ifdef __linux__
  return ::pipe2(fds, O_CLOEXEC);
#else
  if (::pipe(fds) != 0) return -1;
  detail::close_on_exec(fds[0]);
  detail::close_on_exec(fds[1]);
  return 0;
#endif
}

// A close-on-exec socket whose writes never raise SIGPIPE; -1 with errno.
inline int cloexec_socket(int domain, int type, int protocol) {
#ifdef __linux__
  return ::socket(domain, type | SOCK_CLOEXEC, protocol);
#else
  return detail::without_sigpipe(detail::close_on_exec(::socket(domain, type, protocol)));
#endif
}

// accept4(listener, nullptr, nullptr, SOCK_CLOEXEC), the connection's writes
// never raising SIGPIPE; -1 with errno.
inline int cloexec_accept(int listener) {
#ifdef __linux__
  return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
#else
  return detail::without_sigpipe(detail::close_on_exec(::accept(listener, nullptr, nullptr)));
#endif
}

// send() that reports a peer gone as EPIPE instead of raising SIGPIPE, on any
// socket (also one the test did not make itself).
inline ssize_t send_quietly(int fd, const void* data, std::size_t size, int flags = 0) {
#ifdef MSG_NOSIGNAL
  return ::send(fd, data, size, flags | MSG_NOSIGNAL);
#else
  return ::send(detail::without_sigpipe(fd), data, size, flags);
#endif
}

}  // namespace quorvel::testing
