#include "core/http/tls_settings.h"

#include <openssl/conf.h>
#include <openssl/crypto.h>
#include <openssl/err.h>

#include <mutex>

#include "core/http/trust_store.h"

namespace quorvel::http {

void defer_tls_settings() {
  // Marks the library's one-time reading of the file as done without doing
  // it; libcurl's own initialisation then skips it too.
  (void)OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
}

void load_tls_settings() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!curl_uses_our_openssl()) return;
    // What OpenSSL does at start when not told otherwise: the default file
    // (or $OPENSSL_CONF), its "openssl_conf" section, a missing file or a
    // module that fails being no reason to refuse TLS.
    (void)CONF_modules_load_file(nullptr, nullptr,
                                 CONF_MFLAGS_DEFAULT_SECTION | CONF_MFLAGS_IGNORE_MISSING_FILE |
                                     CONF_MFLAGS_IGNORE_RETURN_CODES);
    // What a module refused stays out of this thread's error queue, where it
    // would be taken for the handshake's own failure.
    ERR_clear_error();
  });
}

}  // namespace quorvel::http
