// The root certificate authorities every TLS connection is checked against,
// compiled in from roots.pem. Internal to the HTTP client.
#pragma once

#include <string_view>

namespace quorvel::http {

// The PEM text of the compiled-in roots (comment lines between certificates).
std::string_view compiled_in_roots_pem();

}  // namespace quorvel::http
