// A 401 or 403 challenge's WWW-Authenticate value, as any bytes: reading its
// parameters never fails in any other way than "none", and from a value of
// visible ASCII (the only kind discovery reads) only visible ASCII comes out,
// never longer than what went in.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/http/header_text.h"
#include "src/auth/login/challenge_params.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  const bool visible = quorvel::http::is_visible_header_value(value);
  for (const std::string_view name : {"resource_metadata", "scope", "error"}) {
    const auto param = quorvel::auth::challenge_param(value, name);
    if (!param) continue;
    FUZZ_CHECK(param->size() <= value.size());
    // The URL is fetched next and the scope sent: neither may carry what a
    // header or a request line cannot.
    if (visible) FUZZ_CHECK(quorvel::http::is_visible_header_value(*param));
  }
  // The scope a step-up asks for comes from a Bearer challenge only, which
  // need not be the first to name a scope: it is held to the same rules as
  // any parameter, and a text naming no scope at all cannot yield one.
  if (const auto scope = quorvel::auth::insufficient_scope(value)) {
    FUZZ_CHECK(!scope->empty());
    FUZZ_CHECK(scope->size() <= value.size());
    if (visible) FUZZ_CHECK(quorvel::http::is_visible_header_value(*scope));
    FUZZ_CHECK(quorvel::auth::challenge_param(value, "scope").has_value());
  }
  return 0;
}
