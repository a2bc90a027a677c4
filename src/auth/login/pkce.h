// Random values and PKCE (S256) for the browser authorization.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace quorvel::auth {

// Unpadded base64url (RFC 4648 URL-safe alphabet, no '=') of `bytes`.
std::string base64url(std::string_view bytes);

// `count` bytes from the cryptographically secure generator (OpenSSL's, per
// thread, seeded by the operating system) as unpadded base64url: ceil(4n/3)
// characters. Fails only when the generator cannot deliver, in which case no
// value may be used.
Result<std::string> random_b64url(std::size_t count);

// The S256 code challenge of `verifier`: base64url of the SHA-256 digest of
// its characters (43 characters).
std::string code_challenge(std::string_view verifier);

}  // namespace quorvel::auth
