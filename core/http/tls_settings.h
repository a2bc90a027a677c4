// The TLS library's own settings file (OpenSSL's openssl.cnf, where a system
// keeps its crypto policy), read when the first TLS connection needs it
// rather than at start. Internal to the HTTP client.
//
// At start the library is told not to read the file: reading it (and the
// error texts that come with it) costs more than an exchange with a local
// server, and a bridge whose server speaks plain http never needs it. Before
// the first https request of the process the file is read exactly as the
// library would have read it at start (same file, same section, same
// tolerance of a missing file), so that its policy (protocol versions,
// ciphers, security level) applies to every TLS connection made. Error texts
// are left to load with the library's first error record, so a TLS failure
// still reads as words.
#pragma once

namespace quorvel::http {

// Tells OpenSSL not to read its settings file at initialisation. Call once,
// before libcurl's global set-up.
void defer_tls_settings();

// Reads OpenSSL's settings file once per process, when libcurl does its TLS
// with the OpenSSL this program links (otherwise its TLS library read its own
// at start). Thread-safe; every call after the first returns at once.
void load_tls_settings();

}  // namespace quorvel::http
