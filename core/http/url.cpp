#include "core/http/url.h"

#include <memory>
#include <utility>

namespace quorvel::http {
namespace {

struct CurlFree {
  void operator()(char* text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlFree>;

// The part of `url` as a string; none when it is absent.
std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, 0) != CURLUE_OK) return std::nullopt;
  CurlText text(raw);
  return std::string(text.get());
}

}  // namespace

Result<RequestUrl> parse_request_url(const std::string& url) {
  if (url.find('\0') != std::string::npos) return fail("the URL holds a NUL byte");
  UrlHandle parsed(curl_url());
  if (!parsed) return fail("out of memory");
  // Any scheme is parsed so that an unwanted one gets a message of its own.
  const CURLUcode code =
      curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (code != CURLUE_OK) return fail(curl_url_strerror(code));
  const std::optional<std::string> scheme = url_part(parsed.get(), CURLUPART_SCHEME);
  if (!scheme) return fail("no scheme");
  if (*scheme != "http" && *scheme != "https") {
    return fail("unsupported scheme \"" + *scheme + "\"");
  }
  return RequestUrl{std::move(parsed), *scheme == "https"};
}

std::optional<std::string> resolve_location(const std::string& base, std::string_view location) {
  UrlHandle url(curl_url());
  if (!url ||
      curl_url_set(url.get(), CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  const std::string reference(location);
  if (reference.find('\0') != std::string::npos) return std::nullopt;
  if (reference.empty()) {
    // An empty reference is the document itself: the request URL, without
    // any fragment.
    if (curl_url_set(url.get(), CURLUPART_FRAGMENT, nullptr, 0) != CURLUE_OK) return std::nullopt;
    return url_part(url.get(), CURLUPART_URL);
  }
  // Servers put spaces and raw non-ASCII bytes in Location; they are
  // percent-encoded, as browsers do.
  const unsigned int flags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE | CURLU_ALLOW_SPACE;
  if (curl_url_set(url.get(), CURLUPART_URL, reference.c_str(), flags) != CURLUE_OK) {
    return std::nullopt;
  }
  return url_part(url.get(), CURLUPART_URL);
}

}  // namespace quorvel::http
