// TLS sessions kept for resumption, shared by the connections of one trust
// store. Internal to the HTTP client.
//
// Every request still makes a connection of its own; only the TLS session is
// remembered, so that a later handshake with the same host is an abbreviated
// one (no certificate chain sent or checked again, one key exchange fewer).
// A session is only ever resumed by connections checked against the roots
// that verified it: each trust store keeps its own.
#pragma once

#include <curl/curl.h>

#include <array>
#include <mutex>

namespace quorvel::http {

class TlsSessions {
 public:
  TlsSessions();
  ~TlsSessions();
  TlsSessions(const TlsSessions&) = delete;
  TlsSessions& operator=(const TlsSessions&) = delete;

  // Lets `handle` resume and leave sessions here; a libcurl that cannot share
  // sessions leaves the handle as it was. The handle must not outlive this.
  CURLcode apply(CURL* handle) const;

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
  static void unlock(CURL*, curl_lock_data data, void* self);

  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;  // one per kind of shared data
  CURLSH* share_ = nullptr;                            // owned; null when unavailable
};

}  // namespace quorvel::http
