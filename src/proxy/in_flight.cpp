#include "src/proxy/in_flight.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace quorvel::proxy {

struct InFlight::Entry {
  json::Value id;
  Flag flag;
};

InFlight::InFlight() = default;
InFlight::~InFlight() = default;

InFlight::Flag InFlight::enter(const json::Value& id) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard guard(lock_);
  entries_.push_back({id, flag});
  return flag;
}

void InFlight::leave(const Flag& flag) {
  std::lock_guard guard(lock_);
  std::erase_if(entries_, [&](const Entry& entry) { return entry.flag == flag; });
}

bool InFlight::cancel(const json::Value& id) {
  bool found = false;
  std::lock_guard guard(lock_);
  for (const auto& entry : entries_) {
    // The JSON library counts 1 and 1.0 equal, as JSON-RPC ids are; a string
    // never equals a number.
    if (entry.id == id) {
      entry.flag->store(true);
      found = true;
    }
  }
  return found;
}

}  // namespace quorvel::proxy
