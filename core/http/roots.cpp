#include "core/http/roots.h"

#include <openssl/evp.h>

namespace quorvel::http {

std::string compiled_in_roots_pem() {
  std::string pem;
  // Base64 lines of 48 bytes of DER: the 64 characters PEM asks for.
  constexpr std::size_t kLineBytes = 48;
  unsigned char line[65];
  for (const CompiledInRoot& root : compiled_in_roots()) {
    pem += "-----BEGIN CERTIFICATE-----\n";
    for (std::size_t at = 0; at < root.der.size(); at += kLineBytes) {
      const std::string_view piece = root.der.substr(at, kLineBytes);
      const int length = EVP_EncodeBlock(line, reinterpret_cast<const unsigned char*>(piece.data()),
                                         static_cast<int>(piece.size()));
      pem.append(reinterpret_cast<const char*>(line), static_cast<std::size_t>(length));
      pem += '\n';
    }
    pem += "-----END CERTIFICATE-----\n";
  }
  return pem;
}

}  // namespace quorvel::http
