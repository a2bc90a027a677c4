// The stored text of a token record, and records made from token endpoint
// replies.
//
// The text is one compact JSON object with exactly the members access_token,
// refresh_token, expires_at, token_endpoint, client_id and resource, in that
// order, with client_secret and token_endpoint_auth_method right after
// client_id only when the client has a secret, followed by issuer and then
// scope, each only when the record has one; an absent optional is written as
// null;
// non-ASCII text is written as UTF-8, not escaped; expires_at is a decimal integer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/json/value.h"
#include "src/auth/tokens/tokens.h"

namespace quorvel::auth {

inline constexpr std::string_view kUnusableAccessToken =
    "the access_token in the token response cannot be sent in an HTTP header";

std::string write_token_record(const Tokens& tokens);

// The record in `text`, or none when the text breaks any rule: not one JSON
// object followed only by white space; access_token, token_endpoint, client_id
// or resource missing or not a string; refresh_token, issuer, scope or
// client_secret neither a string nor null; expires_at neither null nor an
// integer from 0 to 2^64-1; a client_secret string without a
// token_endpoint_auth_method of client_secret_basic or client_secret_post, or
// such a method without the secret; a known member given twice. Other members
// are ignored. Why a text is refused is not
// told: a broken record counts as no record.
std::optional<Tokens> read_token_record(std::string_view text);

// A record from a token endpoint's reply, issued at Unix time `now`:
// access_token (required, a string), refresh_token and scope when they are
// strings, expires_at from an "expires_in" that is a non-negative integer (see
// expires_at_for), and the three given strings. Anything else in the reply is
// ignored. The errors name the fault, never the reply (it holds the tokens):
// "no access_token in token response" when there is no string access_token,
// kUnusableAccessToken when it is empty or holds anything but tabs, spaces and
// visible ASCII (it could not be sent in a header).
Result<Tokens> tokens_from_response(const json::Value& response, const std::string& token_endpoint,
                                    const std::string& client_id, const std::string& resource,
                                    std::uint64_t now);

}  // namespace quorvel::auth
