// The bearer token, if any, that a request to the server carries: the stored
// login's, none for a server that asked for no authorization, none for a
// server whose entry configures its own Authorization header.
#pragma once

#include <optional>
#include <string>

#include "core/base/result.h"
#include "src/proxy/shared.h"

namespace quorvel::proxy {

// A token for a client message. With a record stored, access_token() of
// auth_session.h. With none, the server is asked once per process
// (FirstContact): a server that answers without a 401 gets requests without
// a token (none); after a 401 the login runs as usual, starting from that
// answer. Fails with the login's error, or "request failed: <transport
// failure>" when the server could not be asked at all.
Result<std::optional<std::string>> message_token(Shared& shared);

// A token for the server stream, which never starts a login: the outer
// optional is empty when no request may be made.
std::optional<std::optional<std::string>> stream_token(Shared& shared);

}  // namespace quorvel::proxy
