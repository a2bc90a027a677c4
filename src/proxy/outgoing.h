// A client message on its way to the server, as the POST and the sink that
// relays the answer both see it.
#pragma once

#include <cstddef>
#include <optional>

#include "core/json/reader.h"

namespace quorvel::proxy {

// What is known of the message, and what its answer has done so far.
struct Outgoing {
  bool is_initialize = false;  // its method is "initialize"
  // The id of a request the client waits an answer for; none for a
  // notification and for the client's own reply to the server.
  std::optional<json::Value> awaited_id;
  // Set once its reply has been written: a JSON body, or the event that
  // carries awaited_id.
  bool answered = false;
  // The size of the largest message relayed from its answer.
  std::size_t relayed_bytes = 0;
};

}  // namespace quorvel::proxy
