// The stored token record, as any bytes: a record that reads writes back to
// a text that reads as the same record.
#include <cstdint>
#include <string_view>

#include "src/auth/tokens/token_record.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto tokens = quorvel::auth::read_token_record(text);
  if (!tokens) return 0;
  const std::string written = quorvel::auth::write_token_record(*tokens);
  const auto again = quorvel::auth::read_token_record(written);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->access_token == tokens->access_token);
  FUZZ_CHECK(again->refresh_token == tokens->refresh_token);
  FUZZ_CHECK(again->expires_at == tokens->expires_at);
  FUZZ_CHECK(again->token_endpoint == tokens->token_endpoint);
  FUZZ_CHECK(again->client_id == tokens->client_id);
  FUZZ_CHECK(again->resource == tokens->resource);
  FUZZ_CHECK(again->issuer == tokens->issuer);
  FUZZ_CHECK(again->scope == tokens->scope);
  FUZZ_CHECK(again->client_secret == tokens->client_secret);
  FUZZ_CHECK(quorvel::auth::write_token_record(*again) == written);
  return 0;
}
