// Every file descriptor of the process in use, for tests of what code does
// when it cannot open a file: the soft limit is lowered to 64 and /dev/null is
// opened until the system refuses. release() (or the destructor) gives it all
// back; call it before asserting, so a failed check leaves no shortage behind.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace quorvel::testing {

class DescriptorShortage {
 public:
  DescriptorShortage() {
    // clang's undefined-behaviour sanitizer vets an object's dynamic type the
    // first time a call meets it, through a pipe of its own; with no
    // descriptor left that fails and reads as a bad object. The polymorphic
    // call the failure paths make (an error category's text) meets its type
    // here first, while descriptors are still free.
    (void)std::generic_category().message(EMFILE);
    if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0) std::abort();
    rlimit lowered = saved_;
    lowered.rlim_cur = 64;
    if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0) std::abort();
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken_.push_back(fd);
    refusal_errno_ = errno;
  }
  DescriptorShortage(const DescriptorShortage&) = delete;
  DescriptorShortage& operator=(const DescriptorShortage&) = delete;
  ~DescriptorShortage() { release(); }

  // Why the last open failed: EMFILE when the shortage is real.
  int refusal_errno() const { return refusal_errno_; }

  void release() {
    if (released_) return;
    released_ = true;
    for (const int fd : taken_) ::close(fd);
    if (::setrlimit(RLIMIT_NOFILE, &saved_) != 0) std::abort();
  }

 private:
  rlimit saved_{};
  std::vector<int> taken_;
  int refusal_errno_ = 0;
  bool released_ = false;
};

}  // namespace quorvel::testing
