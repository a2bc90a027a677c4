// Percent-encoding for the authorization URL and for form bodies.
#pragma once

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

}  // namespace quorvel::auth
