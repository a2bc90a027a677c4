// Standard input, as any bytes, through message handling up to the error
// reply: the line reader splits it, each line is read as a message or refused
// as malformed (the quick scan vouching only for lines the event reader
// accepts), and the error reply for a message with an id is one line of
// compact JSON that carries that id back unchanged.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/utf8.h"
#include "core/json/raw_scan.h"
#include "core/json/reader.h"
#include "src/proxy/line_reader.h"
#include "src/proxy/message.h"
#include "src/proxy/message_facts.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

void check_line(const std::string& line) {
  if (quorvel::utf8::is_blank(line)) return;
  // The copy-free scan never vouches for a line the event reader refuses, and
  // says whether the line holds a raw CR or LF (the relay's line-break pass
  // is skipped on its word).
  quorvel::json::ScanFacts scanned;
  if (quorvel::json::scan_raw(
          line, [](const quorvel::json::RawMember&) {}, &scanned)) {
    FUZZ_CHECK(quorvel::json::parse(line).ok());
    FUZZ_CHECK(scanned.line_breaks == (line.find_first_of("\r\n") != std::string::npos));
  }
  const auto facts = quorvel::proxy::read_message(line);
  if (!facts) {
    FUZZ_CHECK(facts.error().find(" at line ") != std::string::npos);
    return;
  }
  // Nothing but JSON white space may surround the value.
  FUZZ_CHECK(line.find('\0') == std::string::npos);
  FUZZ_CHECK(!line.starts_with("\xEF\xBB\xBF"));
  const auto reply = quorvel::proxy::error_reply(facts->id, "request failed: \xFF\n");
  if (!facts->id || facts->id->is_null()) {
    FUZZ_CHECK(!reply);
    return;
  }
  FUZZ_CHECK(reply.has_value());
  FUZZ_CHECK(reply->find('\n') == std::string::npos);
  FUZZ_CHECK(quorvel::utf8::is_valid(*reply));
  const auto parsed = quorvel::json::parse(*reply);
  FUZZ_CHECK(parsed.ok());
  FUZZ_CHECK(parsed->at("id") == *facts->id);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::unique_ptr<std::FILE, FileClose> file(std::tmpfile());
  FUZZ_CHECK(file != nullptr);
  FUZZ_CHECK(std::fwrite(data, 1, size, file.get()) == size);
  FUZZ_CHECK(std::fflush(file.get()) == 0);
  FUZZ_CHECK(::lseek(fileno(file.get()), 0, SEEK_SET) == 0);

  // The lines as the rules make them: split at each LF, a CR just before it
  // dropped, a last line without LF kept unless empty.
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> expected;
  for (std::size_t start = 0; start < input.size();) {
    const std::size_t newline = input.find('\n', start);
    if (newline == std::string_view::npos) {
      expected.push_back(input.substr(start));
      break;
    }
    std::string_view line = input.substr(start, newline - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    expected.push_back(line);
    start = newline + 1;
  }

  quorvel::proxy::LineReader reader(fileno(file.get()));
  for (std::size_t index = 0;; ++index) {
    auto line = reader.next();
    if (!line) {
      // Reading stops at exactly the first line that is not UTF-8.
      FUZZ_CHECK(line.error() == "stream did not contain valid UTF-8");
      FUZZ_CHECK(index < expected.size());
      FUZZ_CHECK(!quorvel::utf8::is_valid(expected[index]));
      return 0;
    }
    if (!*line) {
      FUZZ_CHECK(index == expected.size());
      return 0;
    }
    const std::string text((*line)->text.view());
    FUZZ_CHECK(index < expected.size());
    FUZZ_CHECK(text == expected[index]);
    FUZZ_CHECK(quorvel::utf8::is_valid(text));
    FUZZ_CHECK((*line)->scan.valid_utf8);
    // The reader's scan stands for the message thread's reading of the line.
    if (!quorvel::utf8::is_blank(text)) {
      const auto alone = quorvel::proxy::read_client_message(text);
      const auto scanned = quorvel::proxy::read_client_message(text, std::move((*line)->scan));
      FUZZ_CHECK(alone.ok() == scanned.ok());
      if (alone) {
        FUZZ_CHECK(alone->id == scanned->id);
        FUZZ_CHECK(alone->has_method == scanned->has_method);
        FUZZ_CHECK(alone->is_initialize == scanned->is_initialize);
        FUZZ_CHECK((alone->modern == nullptr) == (scanned->modern == nullptr));
      }
    }
    check_line(text);
  }
}
