// The login that AuthSession::interactive_login runs: the browser flow under
// the server's login lock, or the wait for the record of the login that
// another process or thread is running.
#pragma once

#include <chrono>
#include <filesystem>

#include "core/base/result.h"
#include "src/auth/auth_session.h"
#include "src/auth/browser_flow.h"
#include "src/auth/tokens.h"

namespace quorvel::auth {

// How often a waiting login looks for the holder's record, and for how long.
inline constexpr std::chrono::milliseconds kLoginPollInterval{500};
inline constexpr std::chrono::seconds kLoginWaitLimit{300};

// "<auth_dir>/<server id>.lock".
std::filesystem::path login_lock_path(const AuthSession& session);

// interactive_login with the user reached as `options` say, and the wait for
// another holder ending at `wait_limit`.
Result<Tokens> interactive_login(const AuthSession& session, const LoginOptions& options,
                                 std::chrono::milliseconds wait_limit = kLoginWaitLimit);

}  // namespace quorvel::auth
