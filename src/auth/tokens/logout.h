// Logout: revoking a record's tokens at its authorization server, and
// forgetting the record and the server's locks.
#pragma once

#include <optional>
#include <string>

#include "core/base/result.h"
#include "core/http/client.h"
#include "src/auth/tokens/client_secret.h"
#include "src/auth/tokens/server_record.h"
#include "src/auth/tokens/tokens.h"

namespace quorvel::auth {

// The revocation of `token` at `endpoint`: a POST with the form fields token
// and client_id, in that order, and the 15 s limit of authorization requests;
// a client with a `secret` shows it as form_post_as_client does.
http::Request revocation_request(const std::string& endpoint, const std::string& token,
                                 const std::string& client_id,
                                 const std::optional<ClientSecret>& secret = std::nullopt);

// Finds the revocation endpoint in the metadata of the token endpoint's origin
// and revokes the access token, then the refresh token when there is one.
// Best effort: every failure (no origin, no metadata, no string
// "revocation_endpoint", a refused or failed request) is passed over, and the
// second token is revoked whatever became of the first.
void revoke_tokens(const Tokens& tokens);

// Revokes the stored record's tokens (revoke_tokens), removes the login lock
// and the step-up stamp, and deletes the record while holding the refresh
// lock (waiting at most kRefreshLockWait), so that a refresh in flight cannot
// store new tokens after it; the refresh lock file goes too. The record is
// deleted even when the lock cannot be had. True when a stored session was
// found and deleted. Fails only for a server id that cannot name files
// (record.usable_for_files()), before anything is sent or removed.
Result<bool> logout(const ServerRecord& record);

}  // namespace quorvel::auth
