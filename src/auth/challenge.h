// The resource metadata URL named by a 401 challenge (a WWW-Authenticate
// header value), as discovery reads it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::auth {

// The text between the first `resource_metadata="` in `challenge` and the
// next double quote, unchanged (no unescaping, no trimming). None when the
// value holds anything but tabs and visible ASCII (spaces included), has no
// such parameter, or the quote is never closed. Neither the scheme nor the
// parameter boundaries are examined.
std::optional<std::string> resource_metadata_url(std::string_view challenge);

}  // namespace quorvel::auth
