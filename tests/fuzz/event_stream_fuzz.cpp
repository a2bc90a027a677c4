// Event-stream bytes in arbitrary chunkings: the events found never depend on
// how the stream was split, and none is larger than the limit.
//
// Input: the first byte seeds the chunk sizes, the second picks a small limit
// or the real one, and the rest is the stream.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/utf8.h"
#include "core/json/raw_scan.h"
#include "src/proxy/event_stream.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using quorvel::proxy::EventStreamParser;

struct Outcome {
  std::vector<std::string> events;
  EventStreamParser::Fault fault = EventStreamParser::Fault::none;
};

Outcome parse(std::string_view stream, std::size_t limit, std::uint8_t seed, bool whole) {
  Outcome outcome;
  EventStreamParser parser(
      [&](std::span<char> data) { outcome.events.emplace_back(data.begin(), data.end()); }, limit);
  std::uint32_t state = seed * 2654435761u + 1;
  while (!stream.empty()) {
    std::size_t piece = stream.size();
    if (!whole) {
      state = state * 1103515245u + 12345u;
      piece = std::min<std::size_t>(stream.size(), 1 + (state >> 16) % 17);
    }
    parser.feed(stream.substr(0, piece));
    stream.remove_prefix(piece);
  }
  parser.finish();
  outcome.fault = parser.fault();
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t seed = data[0];
  const std::size_t limit = data[1] < 128 ? 1 + data[1] % 32 : quorvel::proxy::kMaxReplyBytes;
  const std::string_view stream(reinterpret_cast<const char*>(data + 2), size - 2);

  const Outcome whole = parse(stream, limit, seed, /*whole=*/true);
  const Outcome chunked = parse(stream, limit, seed, /*whole=*/false);
  FUZZ_CHECK(whole.fault == chunked.fault);
  FUZZ_CHECK(whole.events == chunked.events);
  for (const std::string& event : whole.events) {
    FUZZ_CHECK(!event.empty());
    FUZZ_CHECK(event.size() <= limit);
    FUZZ_CHECK(quorvel::utf8::is_valid(event));
    // An event's data is relayed as one line: the scan must see every line
    // break that joins its data lines, or the relay would skip flattening.
    quorvel::json::ScanFacts scanned;
    if (quorvel::json::scan_raw(
            event, [](const quorvel::json::RawMember&) {}, &scanned)) {
      FUZZ_CHECK(scanned.line_breaks == (event.find_first_of("\r\n") != std::string::npos));
    }
  }
  return 0;
}
