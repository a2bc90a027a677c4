// Percent-encoding for the authorization URL and for form bodies, and the
// decoding of a redirect's query.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::auth {

// Every byte of `text` copied when it is an ASCII letter or digit, '-', '.',
// '_' or '~'; every other byte as '%' and two upper-case hex digits (a space
// is "%20", '/' is "%2F", ':' is "%3A").
std::string urlencode(std::string_view text);

// An application/x-www-form-urlencoded body, by the WHATWG URL Standard's
// serializer: name=value pairs in the given order joined by '&'; ASCII
// letters, digits, '*', '-', '.' and '_' unchanged, a space as '+', every
// other byte as '%' and two upper-case hex digits.
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& fields);

// The decoded value of the first `name=` parameter of `query` ('+' is a
// space, %XX a byte, a stray '%' stays, the value ends at '#', invalid UTF-8
// becomes U+FFFD); none when there is no such parameter.
std::optional<std::string> query_param(std::string_view query, std::string_view name);

}  // namespace quorvel::auth
