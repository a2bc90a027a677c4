// The certificate authorities a Client trusts, in the form libcurl gets them.
// Internal to the HTTP client.
//
// Reading the ~150 compiled-in roots costs OpenSSL 3 some 20-35 ms, far more
// than a whole exchange on a local network. When libcurl runs on the OpenSSL
// this program links, the roots are read once into a store every handshake
// shares; otherwise libcurl gets the PEM text and reads it per connection.
// Either way nothing else (system store, libcurl's default bundle) is trusted.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>
#include <string_view>

typedef struct x509_store_st X509_STORE;

namespace quorvel::http {

class TrustStore {
 public:
  // The compiled-in roots; one store for the whole process, read on first use.
  static std::shared_ptr<const TrustStore> compiled_in();
  // The compiled-in roots and `extra_pem`.
  static std::shared_ptr<const TrustStore> with_extra(std::string_view extra_pem);
  // `pem` handed to libcurl as text, whatever its TLS library.
  static std::shared_ptr<const TrustStore> as_text(std::string pem);

  // Sets the handle's trust to exactly these roots. The handle must not
  // outlive this object.
  CURLcode apply(CURL* handle) const;

  // True when handshakes share a store read once.
  bool shared() const { return store_ != nullptr; }

  TrustStore(std::string pem, bool share);
  ~TrustStore();
  TrustStore(const TrustStore&) = delete;
  TrustStore& operator=(const TrustStore&) = delete;

 private:
  std::string pem_;
  X509_STORE* store_ = nullptr;  // owned; null when libcurl reads pem_ itself
};

// True when libcurl does its TLS with the OpenSSL this program is linked to,
// so that its objects may be handled with our OpenSSL calls.
bool curl_uses_our_openssl();

}  // namespace quorvel::http
