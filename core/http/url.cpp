#include "core/http/url.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>

#include "core/http/curl_handle.h"

namespace quorvel::http {
namespace {

// The part of `url` as a string; none when it is absent.
std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, 0) != CURLUE_OK) return std::nullopt;
  CurlText text(raw);
  return std::string(text.get());
}

bool refused_byte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte <= 0x20 || byte == 0x7f;
}

// libcurl refuses a URL that holds a space or a control character as a whole
// ("Malformed input to a URL function"); the reason names the part that
// holds the first such byte instead, as the part's own check would: the
// scheme, the user name or password, the host name, the port, the path, the
// query or the fragment. The empty URL has no scheme.
CURLUcode part_refusing(std::string_view url) {
  if (url.empty()) return CURLUE_BAD_SCHEME;
  const std::size_t first =
      static_cast<std::size_t>(std::ranges::find_if(url, refused_byte) - url.begin());
  if (first == url.size()) return CURLUE_MALFORMED_INPUT;
  const std::size_t separator = url.find("://");
  if (separator == std::string_view::npos || first < separator + 3) return CURLUE_BAD_SCHEME;
  const std::size_t authority = separator + 3;
  const std::size_t authority_end = std::min(url.find_first_of("/?#", authority), url.size());
  if (first < authority_end) {
    const std::size_t at = std::min(url.find('@', authority), authority_end);
    if (at != authority_end && first < at) {
      const std::size_t colon = url.find(':', authority);
      return colon < first ? CURLUE_BAD_PASSWORD : CURLUE_BAD_USER;
    }
    const std::size_t host = at == authority_end ? authority : at + 1;
    // An IPv6 address's colons are inside its brackets.
    const std::size_t port_search =
        url[host] == '[' ? std::min(url.find(']', host), authority_end) : host;
    const std::size_t colon = std::min(url.find(':', port_search), authority_end);
    return first > colon ? CURLUE_BAD_PORT_NUMBER : CURLUE_BAD_HOSTNAME;
  }
  const std::size_t path_end = std::min(url.find_first_of("?#", authority_end), url.size());
  if (first < path_end) return CURLUE_BAD_PATH;
  const std::size_t query_end = std::min(url.find('#', path_end), url.size());
  return first < query_end ? CURLUE_BAD_QUERY : CURLUE_BAD_FRAGMENT;
}

}  // namespace

Result<RequestUrl> parse_request_url(const std::string& url) {
  if (url.find('\0') != std::string::npos) return fail("the URL holds a NUL byte");
  UrlHandle parsed(curl_url());
  if (!parsed) return fail("out of memory");
  // Any scheme is parsed so that an unwanted one gets a message of its own.
  CURLUcode code = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (code == CURLUE_MALFORMED_INPUT) code = part_refusing(url);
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
