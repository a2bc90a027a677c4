// Any bytes through the scan of a message, differentially: the UTF-8 verdict
// it gives on its way is the stand-alone check's, whatever the scan answered,
// and a text that reads as a message (by the scan or, failing that, by the
// event reader) is UTF-8, which is what lets a reply's reading stand for its
// UTF-8 check.
#include <cstdint>
#include <string_view>

#include "core/base/utf8.h"
#include "core/json/raw_scan.h"
#include "src/proxy/message_facts.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool valid = quorvel::utf8::is_valid(text);

  quorvel::json::ScanFacts facts;
  const bool scanned = quorvel::json::scan_raw(
      text, [](const quorvel::json::RawMember&) {}, &facts);
  FUZZ_CHECK(facts.valid_utf8 == valid);
  if (scanned) FUZZ_CHECK(valid);

  const quorvel::proxy::LineScan line = quorvel::proxy::scan_client_line(text);
  FUZZ_CHECK(line.valid_utf8 == valid);
  if (line.facts) FUZZ_CHECK(line.params_offset + line.params_size <= text.size());

  if (quorvel::proxy::read_message(text).ok()) FUZZ_CHECK(valid);
  return 0;
}
