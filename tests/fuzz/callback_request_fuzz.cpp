// The first bytes of a connection to the callback listener, as any bytes:
// the page is one of the three, only a request carrying the expected state
// ends the wait, and its state is what query_param reads from the query.
#include <cstdint>
#include <string>
#include <string_view>

#include "src/auth/login/callback_listener.h"
#include "src/auth/urlencode.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::string_view kState = "S-tate_0123456789abcd";
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto outcome = quorvel::auth::judge_request(bytes, kState);
  const auto status = outcome.page.status;
  FUZZ_CHECK(status == 200 || status == 400 || status == 404);
  FUZZ_CHECK(!outcome.page.message.empty());
  if (status == 404) FUZZ_CHECK(!outcome.verdict.has_value());
  if (outcome.verdict) {
    FUZZ_CHECK(outcome.verdict->kind != quorvel::auth::CallbackVerdict::Kind::state_mismatch);
    // The state must have been in the bytes, in one encoding or another.
    FUZZ_CHECK(bytes.find("state") != std::string_view::npos);
  }
  // The query decoder alone, on the same bytes.
  (void)quorvel::auth::query_param(bytes, "state");
  (void)quorvel::auth::query_param(bytes, "code");
  return 0;
}
