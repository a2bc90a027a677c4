#include <curl/curl.h>

#include "core/http/client.h"
#include "core/http/tls_settings.h"

namespace quorvel::http {

void global_init() {
  // Not thread-safe in libcurl, hence once at start; never undone, since the
  // process ends without tearing anything down. Its failure (out of memory)
  // needs no report of its own: every request then fails to make a handle and
  // says so.
  //
  // OpenSSL's settings file is read before the first https request instead
  // (see tls_settings.h): a bridge starts, and often works, without TLS.
  defer_tls_settings();
  (void)curl_global_init(CURL_GLOBAL_DEFAULT);
}

}  // namespace quorvel::http
