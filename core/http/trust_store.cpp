#include "core/http/trust_store.h"

#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include "core/http/roots.h"

namespace quorvel::http {
namespace {

// Every certificate of `pem` in a new store; null when there is none.
X509_STORE* read_store(std::string_view pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return nullptr;
  STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (infos == nullptr) return nullptr;
  X509_STORE* store = X509_STORE_new();
  int added = 0;
  for (int i = 0; store != nullptr && i < sk_X509_INFO_num(infos); ++i) {
    X509* cert = sk_X509_INFO_value(infos, i)->x509;
    if (cert != nullptr && X509_STORE_add_cert(store, cert) == 1) ++added;
  }
  sk_X509_INFO_pop_free(infos, X509_INFO_free);
  if (store != nullptr && added == 0) {
    X509_STORE_free(store);
    return nullptr;
  }
  return store;
}

// libcurl's hook into each new TLS context: replaces whatever store libcurl
// prepared with ours.
CURLcode install_store(CURL*, void* ssl_ctx, void* store) {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(store));
  return CURLE_OK;
}

}  // namespace

bool curl_uses_our_openssl() {
#ifdef OPENSSL_VERSION_STRING
  // libcurl names its TLS library "OpenSSL/3.0.11"; a build with several
  // names them all, and then it is safer not to assume.
  static const bool same = [] {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (info == nullptr || info->ssl_version == nullptr) return false;
    return std::string_view(info->ssl_version) ==
           std::string("OpenSSL/") + OpenSSL_version(OPENSSL_VERSION_STRING);
  }();
  return same;
#else
  return false;
#endif
}

TrustStore::TrustStore(std::string pem, bool share) : pem_(std::move(pem)) {
  if (share && curl_uses_our_openssl()) store_ = read_store(pem_);
}

TrustStore::~TrustStore() { X509_STORE_free(store_); }

std::shared_ptr<const TrustStore> TrustStore::compiled_in() {
  static const std::shared_ptr<const TrustStore> store =
      std::make_shared<const TrustStore>(std::string(compiled_in_roots_pem()), true);
  return store;
}

std::shared_ptr<const TrustStore> TrustStore::with_extra(std::string_view extra_pem) {
  std::string pem(compiled_in_roots_pem());
  pem.append("\n").append(extra_pem);
  return std::make_shared<const TrustStore>(std::move(pem), true);
}

std::shared_ptr<const TrustStore> TrustStore::as_text(std::string pem) {
  return std::make_shared<const TrustStore>(std::move(pem), false);
}

CURLcode TrustStore::apply(CURL* handle) const {
  CURLcode code = CURLE_OK;
  const auto check = [&code](CURLcode result) {
    if (code == CURLE_OK) code = result;
  };
  // libcurl's default bundle and directory, and with them the system's trust
  // settings, are switched off.
  check(curl_easy_setopt(handle, CURLOPT_CAINFO, static_cast<char*>(nullptr)));
  check(curl_easy_setopt(handle, CURLOPT_CAPATH, static_cast<char*>(nullptr)));
  if (store_ != nullptr) {
    check(curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, install_store));
    check(curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, static_cast<void*>(store_)));
    if (code == CURLE_OK) return code;
    // A TLS library without the hook: fall through to the text.
    code = CURLE_OK;
    check(curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION,
                           static_cast<curl_ssl_ctx_callback>(nullptr)));
  }
  // libcurl reads the text in place (it stays ours), at each connection.
  curl_blob blob{const_cast<char*>(pem_.data()), pem_.size(), CURL_BLOB_NOCOPY};
  check(curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob));
  return code;
}

}  // namespace quorvel::http
