#include "core/http/pem_certificates.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <climits>

namespace quorvel::http {

std::size_t count_pem_certificates(std::string_view pem) {
  if (pem.empty() || pem.size() > static_cast<std::size_t>(INT_MAX)) return 0;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return 0;
  // The same reader the trust store adds the certificates with.
  STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  // A failed read leaves its reason in this thread's queue, where a later
  // TLS failure would be taken for it.
  ERR_clear_error();
  if (infos == nullptr) return 0;
  std::size_t count = 0;
  for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
    if (sk_X509_INFO_value(infos, i)->x509 != nullptr) ++count;
  }
  sk_X509_INFO_pop_free(infos, X509_INFO_free);
  return count;
}

}  // namespace quorvel::http
