/*
 * Builds throwaway certificates with OpenSSL. The TestCa constructor makes a key and a self-signed
 * CA certificate and keeps its PEM text for clients to trust; server_context() then makes a new
 * key and certificate per call, signs it with the CA key and loads both into a TLS context. In
 * each case the name, key and extensions are set before signing, because the signature covers
 * them.
 */
#include "tests/unit/http/test_tls.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace quorvel::http::testing {
namespace {

void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test TLS setup failed: ") + what);
}

EVP_PKEY* new_key() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  require(key != nullptr, "key generation");
  return key;
}

// The issuer is passed along because some values are derived from it, such as the authority key
// identifier. X509_add_ext stores a copy, so the extension made here is freed.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  require(extension != nullptr, "extension");
  require(X509_add_ext(cert, extension, -1) == 1, "add extension");
  X509_EXTENSION_free(extension);
}

// A certificate for `key` named `common_name`, valid from an hour ago for a day.
X509* new_certificate(EVP_PKEY* key, const char* common_name, long serial) {
  // Issuer, extensions and signature are left to the caller; until it adds them the certificate
  // can't be verified.
  X509* cert = X509_new();
  require(cert != nullptr, "certificate");
  X509_set_version(cert, X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  // This points into the certificate, so adding an entry changes the subject in place.
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  require(X509_set_pubkey(cert, key) == 1, "public key");
  return cert;
}

std::string to_pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  require(bio != nullptr && PEM_write_bio_X509(bio, cert) == 1, "PEM");
  char* data = nullptr;
  // The data pointer refers to the BIO's own memory, so the text is copied before the BIO is
  // freed.
  const long size = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return pem;
}

}  // namespace

// key_ is declared before cert_ and so is initialized first, which the certificate's initializer
// depends on.
TestCa::TestCa() : key_(new_key()), cert_(new_certificate(key_.get(), "quorvel test CA", 1)) {
  X509* cert = cert_.get();
  require(X509_set_issuer_name(cert, X509_get_subject_name(cert)) == 1, "issuer");
  add_extension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  // Hashes the public key already set by new_certificate(). Server certificates copy this
  // identifier into their authority key identifier.
  add_extension(cert, cert, NID_subject_key_identifier, "hash");
  require(X509_sign(cert, key_.get(), EVP_sha256()) > 0, "sign CA");
  pem_ = to_pem(cert);
}

SslContext TestCa::server_context(const std::vector<std::string>& dns_names,
                                  const std::vector<std::string>& ip_addresses) const {
  std::unique_ptr<EVP_PKEY, KeyFree> key(new_key());
  std::unique_ptr<X509, CertFree> cert(new_certificate(key.get(), "quorvel test server", 2));
  require(X509_set_issuer_name(cert.get(), X509_get_subject_name(cert_.get())) == 1, "issuer");
  std::string names;
  for (const std::string& name : dns_names) names += (names.empty() ? "DNS:" : ",DNS:") + name;
  for (const std::string& address : ip_addresses)
    names += (names.empty() ? "IP:" : ",IP:") + address;
  add_extension(cert.get(), cert_.get(), NID_subject_alt_name, names);
  add_extension(cert.get(), cert_.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(cert.get(), cert_.get(), NID_ext_key_usage, "serverAuth");
  add_extension(cert.get(), cert_.get(), NID_authority_key_identifier, "keyid:always");
  require(X509_sign(cert.get(), key_.get(), EVP_sha256()) > 0, "sign server certificate");

  SslContext context(SSL_CTX_new(TLS_server_method()));
  require(context != nullptr, "context");
  // The context takes its own references to certificate and key, so the local owners can release
  // theirs on return.
  require(SSL_CTX_use_certificate(context.get(), cert.get()) == 1, "use certificate");
  require(SSL_CTX_use_PrivateKey(context.get(), key.get()) == 1, "use key");
  return context;
}

}  // namespace quorvel::http::testing
