// Pipes between this process and its client.
#pragma once

namespace quorvel::platform {

// Makes the pipe at `fd` hold up to 1 MiB (64 KiB is Linux's default), as
// far as the system allows: a message of MiBs then crosses it in a few
// system calls and wake-ups of the writer and the reader instead of one for
// every 64 KiB. The pipe's memory is the kernel's and is taken only for the
// bytes in it. Nothing happens when `fd` is no pipe (a socket, a file, a
// terminal), when the system refuses, or where pipes cannot be resized
// (macOS); the pipe stays as it was.
void widen_pipe(int fd);

}  // namespace quorvel::platform
