// Bodies of type application/x-www-form-urlencoded, for the requests the
// authorization code sends to token and revocation endpoints.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace quorvel::auth {

// The media type to send with a body made by form_body.
inline constexpr std::string_view kFormMediaType = "application/x-www-form-urlencoded";

using FormField = std::pair<std::string_view, std::string_view>;

// "name=value" pairs in the given order, joined by "&". Names and values are
// encoded byte by byte as HTML forms do: ASCII letters, digits and "*-._"
// stay, a space becomes "+", every other byte "%XX" (upper-case hex).
std::string form_body(std::initializer_list<FormField> fields);

}  // namespace quorvel::auth
