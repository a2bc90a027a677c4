// The parameters of a WWW-Authenticate challenge (RFC 9110 section 11.6.1):
// what a protected server says about where its metadata is, which scopes a
// request needs and why a token was refused.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::auth {

// The value of the auth-param `name` (compared case-insensitively) in the
// challenge text `header`, unquoted and with its quoted-pair escapes undone;
// the first one when several challenges name it. None when absent, when the
// text breaks the syntax before it, or when its quoted string is not closed.
std::optional<std::string> challenge_param(std::string_view header, std::string_view name);

// The scope a 403 challenge requires: the `scope` parameter among those of its
// Bearer challenges (the scheme compared case-insensitively) when their
// `error` parameter is exactly
// "insufficient_scope" and the scope is not empty; none otherwise. Parameters
// of other schemes' challenges are not looked at.
std::optional<std::string> insufficient_scope(std::string_view header);

// The error of a request the server refuses for a scope the token lacks, when
// no login can or may add it: what the proxy reports for such a refusal, and
// what a step-up that cannot or may not run fails with.
inline constexpr std::string_view kInsufficientScope = "insufficient scope (HTTP 403)";

}  // namespace quorvel::auth
