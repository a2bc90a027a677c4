// How the diagnostic log names a relayed message: its method and id, never
// its parameters or result.
#pragma once

#include <string>
#include <string_view>

#include "src/proxy/message_facts.h"

namespace quorvel::proxy {

// "<method> id <id>" for a request, "<method>" for a notification, "reply id
// <id>" for a reply the client sends the server; the method and the id as
// written in `text`, each cut to 100 bytes.
std::string message_label(std::string_view text, const MessageFacts& facts);

}  // namespace quorvel::proxy
