// The certificate authorities a Client trusts, in the form libcurl gets them,
// and the TLS sessions of connections checked against them. Internal to the
// HTTP client.
//
// When libcurl runs on the OpenSSL this program links, every handshake shares
// one store that holds no root at first: a lookup finds the compiled-in root a
// chain names as its issuer, by subject, and parses only that one (once per
// process). Reading all ~150 roots up front would cost OpenSSL 3 some
// 20-35 ms, more than a whole exchange on a local network. Otherwise libcurl
// gets the roots as PEM text and reads them per connection. Either way nothing
// else (system store, libcurl's default bundle) is trusted.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>
#include <string_view>

#include "core/http/tls_sessions.h"

typedef struct x509_store_st X509_STORE;

namespace quorvel::http {

class TrustStore {
 public:
  // The compiled-in roots; one store for the whole process.
  static std::shared_ptr<const TrustStore> compiled_in();
  // The compiled-in roots and `extra_pem`.
  static std::shared_ptr<const TrustStore> with_extra(std::string_view extra_pem);
  // `pem` handed to libcurl as text, whatever its TLS library.
  static std::shared_ptr<const TrustStore> as_text(std::string pem);

  // Sets the handle's trust to exactly these roots, and lets it resume TLS
  // sessions of earlier connections trusting them. The handle must not outlive
  // this object.
  CURLcode apply(CURL* handle) const;

  // True when handshakes share one store that finds roots as they need them.
  bool shared() const { return store_ != nullptr; }
  // That store (null when not shared()); for tests.
  X509_STORE* x509_store() const { return store_; }

  enum class Form { compiled_in_and_extra, text_only };
  TrustStore(Form form, std::string pem);
  ~TrustStore();
  TrustStore(const TrustStore&) = delete;
  TrustStore& operator=(const TrustStore&) = delete;

 private:
  std::string pem_;              // what libcurl reads itself when store_ is null
  X509_STORE* store_ = nullptr;  // owned
  TlsSessions sessions_;
};

// True when libcurl does its TLS with the OpenSSL this program is linked to,
// so that its objects may be handled with our OpenSSL calls.
bool curl_uses_our_openssl();

}  // namespace quorvel::http
