#include "core/http/roots.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace quorvel::http {
namespace {

TEST(CompiledInRoots, AreTheCertificateAuthoritiesOfRootsPem) {
  const std::string_view pem = compiled_in_roots_pem();
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  ASSERT_NE(bio, nullptr);
  STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(infos, nullptr);
  int certificates = 0;
  for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
    X509* cert = sk_X509_INFO_value(infos, i)->x509;
    if (cert == nullptr) continue;
    ++certificates;
    EXPECT_EQ(X509_check_ca(cert), 1) << "entry " << i << " is not a certificate authority";
  }
  sk_X509_INFO_pop_free(infos, X509_INFO_free);
  // Changing the trusted set is a deliberate act: update this count with it.
  EXPECT_EQ(certificates, 150);
}

}  // namespace
}  // namespace quorvel::http
