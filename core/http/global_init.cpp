#include <curl/curl.h>

#include "core/http/client.h"

namespace quorvel::http {

void global_init() {
  // Not thread-safe in libcurl, hence once at start; never undone, since the
  // process ends without tearing anything down. Its failure (out of memory)
  // needs no report of its own: every request then fails to make a handle and
  // says so.
  (void)curl_global_init(CURL_GLOBAL_DEFAULT);
}

}  // namespace quorvel::http
