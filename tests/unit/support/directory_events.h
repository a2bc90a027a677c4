// The file events of one directory, in the order they happened (Linux
// inotify): which name was opened, closed or renamed into place. A test reads
// from them what one thread did before another, without timing anything.
#pragma once

#ifdef __linux__

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/base/descriptor.h"

namespace quorvel::testing {

class DirectoryEvents {
 public:
  struct Event {
    std::uint32_t mask;
    std::string name;
  };

  // Watches `directory` for opens, closes and renames into it.
  explicit DirectoryEvents(const std::filesystem::path& directory)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_.valid()) {
      watching_ =
          ::inotify_add_watch(fd_.get(), directory.c_str(), IN_OPEN | IN_CLOSE | IN_MOVED_TO) >= 0;
    }
  }

  bool watching() const { return watching_; }

  // Reads events until `done(events())` holds. False when none arrived for a
  // minute (a bound for a broken test, not a timing).
  bool wait_until(const std::function<bool(const std::vector<Event>&)>& done) {
    for (;;) {
      drain();
      if (done(events_)) return true;
      pollfd ready{fd_.get(), POLLIN, 0};
      if (::poll(&ready, 1, kQuietLimitMs) <= 0) return false;
    }
  }

  // Everything seen so far, after reading what is already queued.
  const std::vector<Event>& events() {
    drain();
    return events_;
  }

 private:
  static constexpr int kQuietLimitMs = 60000;

  void drain() {
    alignas(inotify_event) char buffer[16384];
    for (;;) {
      const ssize_t got = ::read(fd_.get(), buffer, sizeof buffer);
      if (got <= 0) return;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        events_.push_back({event->mask, event->len > 0 ? std::string(event->name) : std::string()});
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  UniqueFd fd_;
  bool watching_ = false;
  std::vector<Event> events_;
};

}  // namespace quorvel::testing

#endif  // __linux__
