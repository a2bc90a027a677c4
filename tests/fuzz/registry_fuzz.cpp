// servers.json, as any bytes: the reader never crashes, accepts only what the
// generic JSON reader accepts too, and its messages print as one line.
#include <cstdint>
#include <string_view>

#include "core/base/utf8.h"
#include "core/json/reader.h"
#include "src/registry.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto config = quorvel::parse_servers_config(text);
  if (config) {
    FUZZ_CHECK(quorvel::json::parse(text).ok());
  } else {
    FUZZ_CHECK(config.error().find(" at line ") != std::string::npos);
    FUZZ_CHECK(quorvel::utf8::is_valid(quorvel::utf8::one_line(config.error())));
  }
  return 0;
}
