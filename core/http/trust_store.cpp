#include "core/http/trust_store.h"

#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>

#include "core/http/roots.h"

namespace quorvel::http {
namespace {

// Adds every certificate of `pem` to `store`; false when one cannot be read
// or there is none.
bool add_pem(X509_STORE* store, std::string_view pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return false;
  STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (infos == nullptr) return false;
  int added = 0;
  for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
    X509* cert = sk_X509_INFO_value(infos, i)->x509;
    if (cert != nullptr && X509_STORE_add_cert(store, cert) == 1) ++added;
  }
  sk_X509_INFO_pop_free(infos, X509_INFO_free);
  return added > 0;
}

// The lookup OpenSSL asks for a certificate by subject name when building a
// chain: adds the compiled-in roots of that name to the store and hands one
// back. Names of intermediates and unknown issuers cost one hash.
int find_compiled_in_root(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name,
                          X509_OBJECT* found) {
  if (type != X509_LU_X509) return 0;
  int ok = 0;
  const unsigned long hash = X509_NAME_hash_ex(name, nullptr, nullptr, &ok);
  if (!ok) return 0;
  const auto roots = compiled_in_roots();
  const auto first = std::lower_bound(
      roots.begin(), roots.end(), hash,
      [](const CompiledInRoot& root, unsigned long value) { return root.subject_hash < value; });
  X509_STORE* store = X509_LOOKUP_get_store(lookup);
  bool added = false;
  for (auto root = first; root != roots.end() && root->subject_hash == hash; ++root) {
    const auto* der = reinterpret_cast<const unsigned char*>(root->der.data());
    X509* cert = d2i_X509(nullptr, &der, static_cast<long>(root->der.size()));
    if (cert == nullptr) continue;
    // Same hash, different name is possible: only an exact match counts.
    if (X509_NAME_cmp(X509_get_subject_name(cert), name) == 0 &&
        X509_STORE_add_cert(store, cert) == 1) {
      added = true;
    }
    X509_free(cert);
  }
  if (!added) return 0;
  // Hand back the store's own copy. The caller takes a reference of its own
  // on top of the one X509_OBJECT_set1_X509 takes, so that one is returned,
  // as OpenSSL's own lookups do.
  if (X509_STORE_lock(store) != 1) return 0;
  X509_OBJECT* object =
      X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), X509_LU_X509, name);
  X509* cert = object == nullptr ? nullptr : X509_OBJECT_get0_X509(object);
  const bool handed = cert != nullptr && X509_OBJECT_set1_X509(found, cert) == 1;
  if (handed) X509_free(cert);
  X509_STORE_unlock(store);
  return handed ? 1 : 0;
}

const X509_LOOKUP_METHOD* compiled_in_lookup() {
  // Created once and never changed; OpenSSL keeps pointers to it in stores.
  static X509_LOOKUP_METHOD* const method = [] {
    X509_LOOKUP_METHOD* m = X509_LOOKUP_meth_new("quorvel compiled-in roots");
    if (m != nullptr && X509_LOOKUP_meth_set_get_by_subject(m, find_compiled_in_root) != 1) {
      X509_LOOKUP_meth_free(m);
      m = nullptr;
    }
    return m;
  }();
  return method;
}

// A store that finds the compiled-in roots as handshakes need them, holding
// `extra_pem` as well; null when it cannot be made.
X509_STORE* new_store(std::string_view extra_pem) {
  const X509_LOOKUP_METHOD* method = compiled_in_lookup();
  if (method == nullptr) return nullptr;
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return nullptr;
  const bool ready =
      X509_STORE_add_lookup(store, const_cast<X509_LOOKUP_METHOD*>(method)) != nullptr &&
      (extra_pem.empty() || add_pem(store, extra_pem));
  if (!ready) {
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

TrustStore::TrustStore(Form form, std::string pem) {
  if (form == Form::compiled_in_and_extra && curl_uses_our_openssl()) store_ = new_store(pem);
  if (store_ != nullptr) return;
  pem_ =
      form == Form::compiled_in_and_extra ? compiled_in_roots_pem() + "\n" + pem : std::move(pem);
}

TrustStore::~TrustStore() { X509_STORE_free(store_); }

std::shared_ptr<const TrustStore> TrustStore::compiled_in() {
  static const std::shared_ptr<const TrustStore> store =
      std::make_shared<const TrustStore>(Form::compiled_in_and_extra, std::string());
  return store;
}

std::shared_ptr<const TrustStore> TrustStore::with_extra(std::string_view extra_pem) {
  return std::make_shared<const TrustStore>(Form::compiled_in_and_extra, std::string(extra_pem));
}

std::shared_ptr<const TrustStore> TrustStore::as_text(std::string pem) {
  return std::make_shared<const TrustStore>(Form::text_only, std::move(pem));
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
  // libcurl keeps the store of a connection for the next ones of the same
  // handle whose bundle settings look the same, which ours always do (none):
  // a handle kept between requests would verify with the previous request's
  // roots, not these.
  check(curl_easy_setopt(handle, CURLOPT_CA_CACHE_TIMEOUT, 0L));
  check(sessions_.apply(handle));
  if (store_ != nullptr) {
    // Only made when libcurl runs on our OpenSSL, which has the hook; should
    // it fail anyway, the request fails rather than trust something else.
    check(curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, install_store));
    check(curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, static_cast<void*>(store_)));
    return code;
  }
  // libcurl reads the text in place (it stays ours), at each connection.
  curl_blob blob{const_cast<char*>(pem_.data()), pem_.size(), CURL_BLOB_NOCOPY};
  check(curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob));
  return code;
}

}  // namespace quorvel::http
