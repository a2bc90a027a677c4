// Owners for the libcurl objects one request uses: an easy handle with its
// error buffer, a header list and a parsed URL. Internal to the HTTP client.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>
#include <string_view>

namespace quorvel::http {

// One easy handle, used for a single request and then released. The handle
// writes its failure descriptions into an error buffer this object owns.
class EasyHandle {
 public:
  // Holds no handle when libcurl could not make one (out of memory); check
  // with operator bool.
  EasyHandle();

  explicit operator bool() const { return handle_ != nullptr; }
  CURL* get() const { return handle_.get(); }

  // libcurl's description of the last failure; empty when it left none.
  std::string_view error_detail() const;

 private:
  struct Cleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  };
  std::unique_ptr<char[]> error_buffer_;  // CURL_ERROR_SIZE bytes, address fixed for the handle
  std::unique_ptr<CURL, Cleanup> handle_;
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

}  // namespace quorvel::http
