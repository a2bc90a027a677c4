// A client message on its way to the server: what one exchange adds to the
// facts of the message, as the POST and the sink that relays the answer see it.
#pragma once

#include <cstddef>

#include "src/proxy/in_flight.h"
#include "src/proxy/message_facts.h"

namespace quorvel::proxy {

struct Outgoing {
  explicit Outgoing(const MessageFacts& message) : facts(message) {}

  const MessageFacts& facts;  // outlives the exchange
  // Set once its reply has been written: a JSON body, or the event that
  // carries the request's id.
  bool answered = false;
  // The size of the largest message relayed from its answer.
  std::size_t relayed_bytes = 0;
  // Set for a 2026-07-28 request while it is in flight: once the client
  // cancels it, its exchange ends and nothing more is written for it.
  InFlight::Flag cancel;

  bool cancelled() const { return cancel && cancel->load(); }

  // A request the client waits on, not answered yet.
  bool unanswered() const { return facts.expects_reply() && !answered && !cancelled(); }
};

}  // namespace quorvel::proxy
