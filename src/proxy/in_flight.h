// The 2026-07-28 requests whose POST is in flight, so that the client can
// cancel one: on Streamable HTTP a request is cancelled by closing its
// exchange, and the server then aborts its handler.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "core/json/value.h"

namespace quorvel::proxy {

class InFlight {
 public:
  // Set once the request is cancelled: its exchange ends, and nothing more is
  // written for it.
  using Flag = std::shared_ptr<std::atomic<bool>>;

  InFlight();
  ~InFlight();
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;

  // Records a request with `id` until the returned flag is handed to leave().
  Flag enter(const json::Value& id);
  void leave(const Flag& flag);

  // Cancels every request in flight whose id equals `id` (a string and a
  // number are different ids). False when there was none.
  bool cancel(const json::Value& id);

 private:
  struct Entry;      // an id and its flag
  std::mutex lock_;  // taken briefly, never across I/O
  std::vector<Entry> entries_;
};

}  // namespace quorvel::proxy
