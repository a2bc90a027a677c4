// Owners for the libcurl objects one request uses: an easy handle with its
// error buffer (made per request, or the calling thread's own, reset), a
// header list and a parsed URL. Internal to the HTTP client.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>
#include <string_view>

namespace quorvel::http {

// One easy handle. The handle writes its failure descriptions into an error
// buffer this object owns.
class EasyHandle {
 public:
  // Holds no handle when libcurl could not make one (out of memory); check
  // with operator bool.
  EasyHandle();

  explicit operator bool() const { return handle_ != nullptr; }
  CURL* get() const { return handle_.get(); }

  // Every option back to libcurl's default (the error buffer set again, and
  // emptied). What libcurl keeps past a reset is what makes reuse pay: its
  // multi handle with the socket pair that wakes it, and its buffers.
  void reset();

  // libcurl's description of the last failure; empty when it left none.
  std::string_view error_detail() const;

 private:
  struct Cleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  };
  std::unique_ptr<char[]> error_buffer_;  // CURL_ERROR_SIZE bytes, address fixed for the handle
  std::unique_ptr<CURL, Cleanup> handle_;
};

// The easy handle for one request on the calling thread: the thread's own,
// reset, when it is free, so that a thread making request after request sets
// libcurl up once; a new one when the thread's handle is in use by a request
// further up the stack (a sink making a request of its own). Either way the
// request gets a connection of its own: reuse concerns the handle only.
//
// When the lease ends the handle is detached from any shared TLS session
// cache, so that it never keeps a trust store's share in use.
class LeasedHandle {
 public:
  LeasedHandle();
  ~LeasedHandle();
  LeasedHandle(const LeasedHandle&) = delete;
  LeasedHandle& operator=(const LeasedHandle&) = delete;

  // False when no handle could be made (out of memory).
  explicit operator bool() const { return handle_ != nullptr && *handle_; }
  CURL* get() const { return handle_->get(); }
  std::string_view error_detail() const { return handle_->error_detail(); }

 private:
  EasyHandle* handle_ = nullptr;     // the thread's own, or own_
  std::unique_ptr<EasyHandle> own_;  // set for a nested request
};

// A list of request header lines in libcurl's form.
class HeaderList {
 public:
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() { curl_slist_free_all(list_); }

  // Appends a copy of `line`; false when out of memory (the list is unchanged).
  [[nodiscard]] bool append(const std::string& line);
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

// A URL parsed by libcurl.
struct UrlCleanup {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlCleanup>;

// Text libcurl allocated (a URL part, an escaped string): freed with
// curl_free, not free.
struct CurlFree {
  void operator()(char* text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlFree>;

}  // namespace quorvel::http
