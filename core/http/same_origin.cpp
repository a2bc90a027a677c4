#include "core/http/same_origin.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "core/http/curl_handle.h"
#include "core/http/url.h"

namespace quorvel::http {
namespace {

// The part of `url`, with the scheme's default port filled in when the part is
// the port; none when absent.
std::optional<std::string> part_of(CURLU* url, CURLUPart part) {
  char* raw = nullptr;
  const unsigned int flags = part == CURLUPART_PORT ? CURLU_DEFAULT_PORT : 0;
  if (curl_url_get(url, part, &raw, flags) != CURLUE_OK) return std::nullopt;
  const CurlText text(raw);
  return std::string(text.get());
}

std::string lower_ascii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
  });
  return text;
}

struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  bool has_user = false;

  bool operator==(const Origin& other) const {
    return scheme == other.scheme && host == other.host && port == other.port;
  }
};

std::optional<Origin> origin_of_url(const std::string& url) {
  auto parsed = parse_request_url(url);
  if (!parsed) return std::nullopt;
  CURLU* handle = parsed->handle.get();
  auto scheme = part_of(handle, CURLUPART_SCHEME);
  auto host = part_of(handle, CURLUPART_HOST);
  auto port = part_of(handle, CURLUPART_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  const bool has_user = part_of(handle, CURLUPART_USER).has_value() ||
                        part_of(handle, CURLUPART_PASSWORD).has_value();
  return Origin{lower_ascii(std::move(*scheme)), lower_ascii(std::move(*host)), std::move(*port),
                has_user};
}

}  // namespace

Result<std::string> resolve_on_same_origin(const std::string& base, std::string_view reference) {
  auto resolved = resolve_location(base, reference);
  const auto base_origin = origin_of_url(base);
  if (!resolved || !base_origin) return fail("does not resolve against " + base);
  const auto origin = origin_of_url(*resolved);
  if (!origin || origin->has_user || !(*origin == *base_origin)) {
    return fail("is not on the origin of " + base);
  }
  return std::move(*resolved);
}

}  // namespace quorvel::http
