// Which URLs an authorization server may make us use: the browser is sent to
// its authorization endpoint, and codes, verifiers and tokens are sent to its
// registration, token and revocation endpoints. Only web pages reach the
// browser (never file:, javascript:, data: and the like), and nothing secret
// travels in clear text to another machine.
#pragma once

#include <string_view>

#include "core/base/result.h"

namespace quorvel::auth {

// True when `url` starts with "https://" followed by an authority, or with
// "http://" followed by a loopback host (127.0.0.0/8 as four decimal parts,
// "[::1]" or "localhost") and an optional decimal port, the authority ending
// at '/', '?', '#' or the end. Schemes and "localhost" match without regard to
// ASCII case. Anything else in an http authority (user information, a
// backslash, white space, other spellings of an address) is refused, so that
// no parser, ours or the browser's, can read another host out of it.
bool is_allowed_endpoint(std::string_view url);

// Ok for an allowed endpoint; otherwise the error
// "refusing the <role> <quoted url>: only https, or http to this machine, may
// be used", where `role` names the metadata member (e.g.
// "authorization_endpoint") and the URL is quoted and shortened for a
// diagnostic (it is the server's text).
Status check_endpoint(std::string_view role, std::string_view url);

}  // namespace quorvel::auth
