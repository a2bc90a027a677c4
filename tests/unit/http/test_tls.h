// A certificate authority made up at test time, and TLS server contexts with
// certificates it signs.
#pragma once

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace quorvel::http::testing {

struct SslCtxFree {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
using SslContext = std::unique_ptr<SSL_CTX, SslCtxFree>;

class TestCa {
 public:
  // A fresh P-256 key and a self-signed CA certificate, valid for a day.
  TestCa();

  // The CA certificate in PEM.
  const std::string& pem() const { return pem_; }

  // A TLS server context whose certificate this CA signed, for the given
  // names: DNS names ("localhost") and IP addresses ("127.0.0.1").
  SslContext server_context(const std::vector<std::string>& dns_names,
                            const std::vector<std::string>& ip_addresses) const;

 private:
  struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  };
  struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
  };
  std::unique_ptr<EVP_PKEY, KeyFree> key_;
  std::unique_ptr<X509, CertFree> cert_;
  std::string pem_;
};

}  // namespace quorvel::http::testing
