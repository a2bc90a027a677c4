// Refreshing a server's stored record at its token endpoint, one refresh per
// server at a time across all threads and processes (see refresh_lock.h for
// why).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/http/client.h"
#include "src/auth/tokens/server_record.h"
#include "src/auth/tokens/tokens.h"

namespace quorvel::auth {

// How long a refresh waits for another holder of the refresh lock: as long as
// that holder's exchange may take (the 15 s limit of every authorization
// request), plus time for reading and saving the record around it.
inline constexpr std::chrono::seconds kRefreshLockWait{20};

// The refresh grant for `tokens`, which must have a refresh token: a POST to
// its token endpoint with the form fields grant_type, refresh_token,
// client_id and resource (unless `send_resource` is false: the server's entry
// leaves it out), in that order, and the whole-exchange limit; a client with a
// secret shows it as form_post_as_client does.
http::Request refresh_request(const Tokens& tokens, bool send_resource = true);

// True when the token endpoint refused the refresh token itself: status 400
// with the OAuth error "invalid_grant".
bool refresh_token_refused(const http::Response& response);

// Asks, before refreshing, for the stored record to be marked expired (its
// expires_at set to 0), so that every process serving the server refreshes.
struct ExpiryMark {
  bool requested = false;
  // When set, the mark is made only while the record still holds this access
  // token: a rejected token that has been replaced meanwhile needs no second
  // refresh.
  std::optional<std::string_view> only_for;
};

// Under the server's refresh lock: reads the record again, applies `mark`,
// and gives its access token when it is now usable (another thread or process
// refreshed meanwhile) without any request; otherwise refreshes it and saves
// the new record before letting the lock go.
//
// When the server refuses the refresh token (refresh_token_refused), the
// record is saved without it before the lock goes, so nobody tries it again.
//
// None when nothing usable could be had this way (no record, no refresh token,
// the refresh failed): the caller goes on as with no record. Errors: the
// stored record could not be read, the refreshed record could not be saved,
// or the lock was not had within kRefreshLockWait. When the lock file cannot
// be made at all (an unwritable directory), the refresh runs under the
// process-wide fallback lock (refresh_lock.h).
Result<std::optional<std::string>> refresh_serialised(const ServerRecord& record, ExpiryMark mark);

}  // namespace quorvel::auth
