// What bounds step-up logins, which a server starts by refusing a request for
// a scope: the scopes it may ask for, and how often one server may make the
// user log in again.
//
// A server can name any scope in each refusal. Without bounds, one that names
// a new scope every time gets a browser tab, a client registration and a code
// exchange per request, and one that names huge scopes grows the record until
// it can no longer be saved.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string_view>

#include "core/base/result.h"

namespace quorvel::auth {

// The longest scope list a step-up asks for.
inline constexpr std::size_t kMaxStepUpScopeBytes = 1024;

// The least time between the starts of two step-up logins for one server,
// whichever processes run them.
inline constexpr std::chrono::seconds kStepUpSpacing{60};

// `required` is a scope list a step-up may ask for: one or more scope tokens
// (printable ASCII but space, '"' and '\'), separated by spaces, at most
// kMaxStepUpScopeBytes in all.
bool is_step_up_scope(std::string_view required);

// Claims the start of a step-up login at `stamp` (a file whose modification
// time is when the last one started; its directory must exist): false, and
// nothing changed, when that was less than `spacing` ago; else the file is
// made (mode 0600) or touched, and true. Called under the server's login
// lock, so that processes claim one at a time. Fails with "cannot record the
// step-up <path>: <os text>", or "... not a regular file" when something else
// is there.
Result<bool> claim_step_up(const std::filesystem::path& stamp, std::chrono::seconds spacing);

}  // namespace quorvel::auth
