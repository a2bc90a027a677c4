// One client message to the remote server as an HTTP POST, and the server's
// answer to standard output.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "src/proxy/forward_error.h"
#include "src/proxy/outgoing.h"
#include "src/proxy/shared.h"

namespace quorvel::proxy {

// POSTs `body` (the line exactly as read) with `token` (none: without
// Authorization), the stored session headers and the entry's fixed headers,
// and writes whatever the server answers. Empty on success (a status
// below 400, everything it carried written); an error otherwise:
// unauthorized for a 401, insufficient_scope for a 403 whose challenge names
// the scopes the token lacks, else "request failed: <transport failure>" or
// "upstream HTTP <status>: <excerpt>".
// A request the client waits on also fails when its reply could not be
// relayed: a redirect not followed ("upstream HTTP 307: <excerpt>"), a body or
// event stream that broke off, one that is too large, not UTF-8 or not JSON,
// or an event stream that ended without a message carrying its id; the error
// then answers it. After a successful initialize the server stream is started,
// once per process; `shared` is a handle of its own because that stream keeps
// one. A request the client cancelled (`message.cancel`) ends its exchange and
// succeeds with nothing more written. `body` is sent from where it lies
// rather than copied (a message may be many MiB). A server that answers the
// first initialize with 404 or 405 is reached over the older HTTP+SSE
// transport from then on (legacy_transport.h).
std::optional<ForwardError> forward(std::shared_ptr<Shared> shared, std::string_view body,
                                    const std::optional<std::string>& token, Outgoing& message);

}  // namespace quorvel::proxy
