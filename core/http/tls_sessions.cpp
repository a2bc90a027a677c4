#include "core/http/tls_sessions.h"

namespace quorvel::http {

TlsSessions::TlsSessions() : share_(curl_share_init()) {
  if (share_ == nullptr) return;
  const bool ready =
      curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, lock) == CURLSHE_OK &&
      curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, unlock) == CURLSHE_OK &&
      curl_share_setopt(share_, CURLSHOPT_USERDATA, this) == CURLSHE_OK &&
      curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
  if (!ready) {
    curl_share_cleanup(share_);
    share_ = nullptr;
  }
}

TlsSessions::~TlsSessions() {
  if (share_ != nullptr) curl_share_cleanup(share_);
}

CURLcode TlsSessions::apply(CURL* handle) const {
  if (share_ == nullptr) return CURLE_OK;
  return curl_easy_setopt(handle, CURLOPT_SHARE, share_);
}

void TlsSessions::lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
  static_cast<TlsSessions*>(self)->locks_[data].lock();
}

void TlsSessions::unlock(CURL*, curl_lock_data data, void* self) {
  static_cast<TlsSessions*>(self)->locks_[data].unlock();
}

}  // namespace quorvel::http
