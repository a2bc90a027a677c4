// The root certificate authorities every TLS connection is checked against,
// compiled in from roots.pem by embed_roots. Internal to the HTTP client.
//
// They are kept as DER, unparsed: reading all of them costs OpenSSL some
// 20-35 ms, while a handshake needs one or two, found by subject.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace quorvel::http {

struct CompiledInRoot {
  unsigned long subject_hash;  // X509_NAME_hash_ex of the subject name
  std::string_view der;        // the certificate
};

// Every compiled-in root, in ascending order of subject_hash.
std::span<const CompiledInRoot> compiled_in_roots();

// The same roots as PEM text, made on each call (for a libcurl that does its
// TLS with a library of its own, and for tests).
std::string compiled_in_roots_pem();

}  // namespace quorvel::http
