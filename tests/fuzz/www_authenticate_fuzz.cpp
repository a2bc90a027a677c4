// A 401 challenge's WWW-Authenticate value, as any bytes: the resource
// metadata URL read from it is exactly the text between the first
// `resource_metadata="` and the next quote, and is found whenever that text
// exists in a value of visible ASCII.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/http/header_text.h"
#include "src/auth/challenge.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  const auto url = quorvel::auth::resource_metadata_url(value);

  constexpr std::string_view kParameter = "resource_metadata=\"";
  const std::size_t start = value.find(kParameter);
  const bool closed = start != std::string_view::npos &&
                      value.find('"', start + kParameter.size()) != std::string_view::npos;
  const bool expected = quorvel::http::is_visible_header_value(value) && closed;
  FUZZ_CHECK(url.has_value() == expected);
  if (!url) return 0;

  FUZZ_CHECK(url->find('"') == std::string::npos);
  FUZZ_CHECK(value.substr(start + kParameter.size(), url->size()) == *url);
  FUZZ_CHECK(value[start + kParameter.size() + url->size()] == '"');
  // Only tabs and visible ASCII ever leave: the URL is fetched next.
  FUZZ_CHECK(quorvel::http::is_visible_header_value(*url));
  return 0;
}
