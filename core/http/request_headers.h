// The header lines handed to libcurl for a request. Internal to the HTTP
// client.
#pragma once

#include <cstddef>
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
// space) is an error, and so is a value longer than kMaxHeaderValueBytes or
// headers longer than kMaxHeaderBytes in all (no server reads such a head,
// and libcurl would fail it for want of memory): "the value of header
// \"<name>\" is <n> bytes, more than the <limit> a header may have", "the
// headers are more than the <limit> bytes a request may have".
Result<std::vector<std::string>> curl_header_lines(const Request& request);

// The longest header value sent (a bearer token as large as a stored record
// may hold fits), and the most bytes of header lines in one request.
inline constexpr std::size_t kMaxHeaderValueBytes = 256 * 1024;
inline constexpr std::size_t kMaxHeaderBytes = 512 * 1024;

// True when the request has a header of that name (without regard to case).
bool has_header(const Request& request, std::string_view name);

}  // namespace quorvel::http
