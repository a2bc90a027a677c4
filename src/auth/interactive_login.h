// The interactive login of one server: the browser flow under the server's
// login lock, or the wait for the record of the login that another process or
// thread is running.
#pragma once

#include <chrono>

#include "core/base/result.h"
#include "src/auth/browser_flow.h"
#include "src/auth/server_record.h"
#include "src/auth/tokens.h"

namespace quorvel::auth {

// How often a waiting login looks for the holder's record, and for how long.
inline constexpr std::chrono::milliseconds kLoginPollInterval{500};
inline constexpr std::chrono::seconds kLoginWaitLimit{300};

// How long a serving process waits before it starts a login. Some clients
// start a bridge only to probe the server and end it moments later: a process
// ended within this time has taken no lock, registered no client and opened no
// browser tab that would lead the user to a listener that is gone.
inline constexpr std::chrono::milliseconds kServingLoginGrace{1000};

// Refuses a server id that cannot name files (record.usable_for_files()).
// Makes the server's auth directory, then runs the browser flow for `record`
// holding its login lock (record.login_lock_file()), the user reached as
// `options` say. When another process or thread holds the lock, waits, for at
// most `wait_limit` in all, until its record is usable; a new record, or the
// lock's release, is taken through the normal token path (refreshed when its
// token lives less than the freshness margin). A holder that released the
// lock without a record we can use ends the wait with "the login running in
// another process ended without authorizing"; a dead holder's lock (the lock's
// stale rule) is taken over and the browser flow runs here.
Result<Tokens> interactive_login(const ServerRecord& record, const LoginOptions& options,
                                 std::chrono::milliseconds wait_limit = kLoginWaitLimit);

}  // namespace quorvel::auth
