// Whether a URL a server hands out stays on that server: the older HTTP+SSE
// transport names, in its event stream, the URL the client's messages are
// POSTed to, and they carry the user's bearer token.
#pragma once

#include <string>
#include <string_view>

#include "core/base/result.h"

namespace quorvel::http {

// `reference` (absolute or relative) resolved against `base`, when the result
// is on the origin of `base`: the same scheme (http or https), host and port,
// the default port of the scheme counting as written, scheme and host
// compared without regard to ASCII case. A result with user information is
// refused as well: it would present credentials of its own. Fails with
// "does not resolve against <base>" or "is not on the origin of <base>".
Result<std::string> resolve_on_same_origin(const std::string& base, std::string_view reference);

}  // namespace quorvel::http
