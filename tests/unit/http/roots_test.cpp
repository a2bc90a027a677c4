#include "core/http/roots.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <memory>

#include "core/http/trust_store.h"

namespace quorvel::http {
namespace {

struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

X509Ptr parse(const CompiledInRoot& root) {
  const auto* der = reinterpret_cast<const unsigned char*>(root.der.data());
  return X509Ptr(d2i_X509(nullptr, &der, static_cast<long>(root.der.size())));
}

TEST(CompiledInRoots, AreTheCertificateAuthoritiesOfRootsPemIndexedBySubject) {
  const auto roots = compiled_in_roots();
  // Changing the trusted set is a deliberate act: update this count with it.
  EXPECT_EQ(roots.size(), 150u);
  EXPECT_TRUE(std::is_sorted(roots.begin(), roots.end(), [](const auto& a, const auto& b) {
    return a.subject_hash < b.subject_hash;
  }));
  for (const CompiledInRoot& root : roots) {
    const X509Ptr cert = parse(root);
    ASSERT_NE(cert, nullptr);
    EXPECT_EQ(X509_check_ca(cert.get()), 1) << "a root that is not a certificate authority";
    int ok = 0;
    EXPECT_EQ(X509_NAME_hash_ex(X509_get_subject_name(cert.get()), nullptr, nullptr, &ok),
              root.subject_hash);
  }
}

TEST(CompiledInRoots, ReadBackFromTheirPemText) {
  const std::string pem = compiled_in_roots_pem();
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  ASSERT_NE(bio, nullptr);
  STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(infos, nullptr);
  const auto roots = compiled_in_roots();
  ASSERT_EQ(static_cast<std::size_t>(sk_X509_INFO_num(infos)), roots.size());
  for (std::size_t i = 0; i < roots.size(); ++i) {
    const X509Ptr expected = parse(roots[i]);
    EXPECT_EQ(X509_cmp(sk_X509_INFO_value(infos, static_cast<int>(i))->x509, expected.get()), 0);
  }
  sk_X509_INFO_pop_free(infos, X509_INFO_free);
}

// Certificates the shared store holds now.
int certificates_in(X509_STORE* store) {
  X509_STORE_lock(store);
  int count = 0;
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
    if (X509_OBJECT_get_type(sk_X509_OBJECT_value(objects, i)) == X509_LU_X509) ++count;
  }
  X509_STORE_unlock(store);
  return count;
}

// Whether `cert` verifies against `store` (as a chain of itself).
bool verifies(X509_STORE* store, X509* cert) {
  X509_STORE_CTX* context = X509_STORE_CTX_new();
  bool ok = context != nullptr && X509_STORE_CTX_init(context, store, cert, nullptr) == 1;
  // Some roots of the list expire before others; their dates are not what is
  // tested here.
  if (ok) X509_STORE_CTX_set_flags(context, X509_V_FLAG_NO_CHECK_TIME);
  ok = ok && X509_verify_cert(context) == 1;
  X509_STORE_CTX_free(context);
  return ok;
}

// The store starts empty and takes in only the roots chains ask for; each of
// them is found by its subject, and nothing else is trusted.
TEST(CompiledInRoots, AreFoundBySubjectOnlyWhenAChainNeedsThem) {
  if (!curl_uses_our_openssl()) GTEST_SKIP() << "libcurl reads the roots as text";
  const auto trust = TrustStore::with_extra("");
  X509_STORE* store = trust->x509_store();
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(certificates_in(store), 0);

  const auto roots = compiled_in_roots();
  const X509Ptr first = parse(roots.front());
  EXPECT_TRUE(verifies(store, first.get()));
  const int after_one = certificates_in(store);
  EXPECT_GE(after_one, 1);
  EXPECT_LE(after_one, 3);  // the root and any others of the same name

  for (const CompiledInRoot& root : roots) {
    const X509Ptr cert = parse(root);
    EXPECT_TRUE(verifies(store, cert.get()));
  }
  EXPECT_EQ(certificates_in(store), static_cast<int>(roots.size()));

  // A self-signed authority of its own is not among them.
  X509Ptr stranger(X509_new());
  EVP_PKEY* key = EVP_EC_gen("P-256");
  ASSERT_NE(key, nullptr);
  X509_set_version(stranger.get(), X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(stranger.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(stranger.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(stranger.get()), 3600);
  X509_NAME* name = X509_get_subject_name(stranger.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("stranger"), -1, -1, 0);
  X509_set_issuer_name(stranger.get(), name);
  X509_set_pubkey(stranger.get(), key);
  X509_sign(stranger.get(), key, EVP_sha256());
  EVP_PKEY_free(key);
  EXPECT_FALSE(verifies(store, stranger.get()));
}

}  // namespace
}  // namespace quorvel::http
