// Checking a PEM file before its certificates are trusted.
#pragma once

#include <cstddef>
#include <string_view>

namespace quorvel::http {

// How many X.509 certificates `pem` holds; 0 when it holds none or a block
// of it cannot be read (which would make the whole file unusable as roots).
std::size_t count_pem_certificates(std::string_view pem);

}  // namespace quorvel::http
