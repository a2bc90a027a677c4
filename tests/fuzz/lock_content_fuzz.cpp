// A login lock file's text, as any bytes: a text read as a process id holds
// nothing but that id (an optional "+", decimal digits, white space around),
// and the id written back reads as itself.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/utf8.h"
#include "src/auth/tokens/file_lock.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto pid = quorvel::auth::parse_lock_pid(text);
  if (!pid) return 0;
  std::string_view core = quorvel::utf8::trim(text);
  if (core.starts_with('+')) core.remove_prefix(1);
  FUZZ_CHECK(!core.empty());
  for (const char c : core) FUZZ_CHECK(c >= '0' && c <= '9');
  FUZZ_CHECK(quorvel::auth::parse_lock_pid(std::to_string(*pid)) == pid);
  return 0;
}
