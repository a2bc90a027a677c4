// The header lines handed to libcurl for a request. Internal to the HTTP
// client.
#pragma once

#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/http/client.h"

namespace quorvel::http {

// The request's own headers in their order, in libcurl's notation, followed by
// the empty entries that keep libcurl from adding what the request did not ask
// for: "Expect" (100-continue for large bodies), a form "Content-Type" for a
// body, and "Accept-Encoding" when the request has a Range. A name or value
// that could break the request apart (CR, LF, NUL; a name with ':' or white
// space) is an error.
Result<std::vector<std::string>> curl_header_lines(const Request& request);

// True when the request has a header of that name (without regard to case).
bool has_header(const Request& request, std::string_view name);

}  // namespace quorvel::http
