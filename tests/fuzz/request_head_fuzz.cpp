// Bytes arriving at the callback listener in pieces: however they are cut,
// the head kept is the same prefix of them, never longer than the limit, it
// is complete exactly when the whole is, and the page judged from it is one
// of the three.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "src/auth/login/callback_listener.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte chooses how the rest is cut.
  const std::size_t stride = std::size_t{data[0]} % 32 + 1;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  quorvel::auth::RequestHead whole;
  const bool whole_complete = whole.add(bytes);
  quorvel::auth::RequestHead cut;
  bool cut_complete = false;
  std::size_t at = 0;
  while (at < bytes.size() && !cut_complete) {
    cut_complete = cut.add(bytes.substr(at, stride));
    at += stride;
  }
  const std::size_t kept = std::min(bytes.size(), quorvel::auth::kRequestHeadLimit);
  FUZZ_CHECK(whole.bytes() == bytes.substr(0, kept));
  FUZZ_CHECK(whole_complete == whole.complete());
  FUZZ_CHECK(cut_complete == whole_complete);
  // Cut or whole, the head holds the same bytes up to where the cut one
  // stopped reading.
  FUZZ_CHECK(cut.bytes().size() <= kept);
  FUZZ_CHECK(whole.bytes().starts_with(cut.bytes()));
  if (!cut_complete) FUZZ_CHECK(cut.bytes() == whole.bytes());

  const std::string_view line = cut.request_line();
  FUZZ_CHECK(line.empty() || line.back() == '\n');
  FUZZ_CHECK(cut.bytes().starts_with(line));
  const auto status =
      quorvel::auth::judge_request(cut.bytes(), "S-tate_0123456789abcd").page.status;
  FUZZ_CHECK(status == 200 || status == 400 || status == 404);
  return 0;
}
