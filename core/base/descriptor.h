// File descriptors: one owner that closes them, and writing that carries on
// until every byte is out.
#pragma once

#include <initializer_list>
#include <string_view>
#include <utility>

#include "core/base/result.h"

namespace quorvel {

// Owns a file descriptor and closes it on every path out. -1 owns nothing.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

  // Closes the descriptor now, ignoring the outcome.
  void reset();

  // Closes the descriptor now; the error is the operating system's text. An
  // interrupted close still released the descriptor, so it is no failure.
  Status close();

 private:
  int fd_;
};

// Writes `pieces` to `fd` one after the other as one sequence of writes,
// carrying on after short writes and interruptions, so that a writer holding a
// lock puts out whole lines. The error is the operating system's text.
Status write_all(int fd, std::initializer_list<std::string_view> pieces);

}  // namespace quorvel
