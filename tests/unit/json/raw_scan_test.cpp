// The copy-free scan: it must never accept what the event reader refuses, it
// must accept the ordinary documents (or it saves nothing), and the raw members
// it hands over are exactly the text of each top-level member.
#include "core/json/raw_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/base/utf8.h"
#include "core/json/reader.h"

namespace quorvel::json {
namespace {

bool scans(std::string_view text) {
  return scan_raw(text, [](const RawMember&) {});
}

std::string nested_arrays(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') +
         std::string(static_cast<std::size_t>(depth), ']');
}

TEST(RawScan, AcceptsWhatTheReaderAcceptsAndNothingItRefuses) {
  // Each of these is accepted by the scan (and so must be by the reader).
  const std::vector<std::string> accepted = {
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"a":[1,-2,3.5,-0.25e-3,1E+2]}})",
      " \t\r\n{ \"a\" : [ true , false , null , { } , [ ] , \"\" ] } \n",
      R"("\" \\ \/ \b \f \n \r \t \u00e9 \uD83D\uDE00 \u0000")",
      "\"é ✓ 😀\"",
      "0",
      "-0",
      "123456789012345678",
      "12345678901234567890123",
      "1.7976931348623157e308",
      nested_arrays(127),
  };
  for (const auto& text : accepted) {
    EXPECT_TRUE(scans(text)) << text;
    EXPECT_TRUE(parse(text).ok()) << text;
  }
  // Wrong documents, and valid ones the scan cannot vouch for: the scan says
  // no either way, and the reader decides.
  const std::vector<std::pair<std::string, bool>> refused = {
      {"", false},
      {" ", false},
      {"{", false},
      {R"({"a":1,})", false},
      {R"({"a" 1})", false},
      {R"({a:1})", false},
      {"[1,]", false},
      {"[1 2]", false},
      {"{} {}", false},
      {"{}x", false},
      {"tru", false},
      {"truex", false},
      {"nul", false},
      {"01", false},
      {"-", false},
      {"1.", false},
      {".5", false},
      {"1e", false},
      {"+1", false},
      {"1e999", false},
      {"-1e999", false},
      {std::string(400, '9'), false},
      {"\"a\x01\"", false},
      {"\"a\nb\"", false},
      {"\"\\x\"", false},
      {"\"\\u12\"", false},
      {"\"\\u12G4\"", false},
      {"\"\\uDE00\"", false},
      {"\"\\uD83D\"", false},
      {"\"\\uD83Dx\"", false},
      {"\"\\uD83D\\u0041\"", false},
      {"\"\xFF\"", false},
      {"\"\xC0\xAF\"", false},
      {"\"\xED\xA0\x80\"", false},
      {"\"abc", false},
      {"\xEF\xBB\xBF{}", false},
      {std::string("{}\0", 3), false},
      {std::string("\"a\0\"", 4), false},
      {"{}\xC2\xA0", false},
      {"\f{}", false},
      {nested_arrays(128), false},
      {"1e-400", true},
  };
  for (const auto& [text, reader_accepts] : refused) {
    EXPECT_FALSE(scans(text)) << text;
    EXPECT_EQ(parse(text).ok(), reader_accepts) << text;
  }
}

// Long runs of plain string bytes are passed over several at a time: a byte
// that needs a look (a control byte, a quote, a backslash, a byte of 0x80 or
// more) is found at every position of such a run, whatever the run's length
// and where the string starts.
TEST(RawScan, FindsASpecialByteAtEveryPositionOfALongPlainRun) {
  struct Special {
    const char* name;
    std::string bytes;
    bool valid;  // what the document is with it in place
  };
  const Special specials[] = {
      {"NUL", std::string(1, '\0'), false},
      {"control 0x01", "\x01", false},
      {"control 0x1F", "\x1F", false},
      {"TAB", "\t", false},
      {"quote", "\"", false},
      {"backslash", "\\", false},
      {"lone 0x80", "\x80", false},
      {"lone 0xFF", "\xFF", false},
      {"truncated 0xC3", "\xC3", false},
      {"overlong 0xC0 0xAF", "\xC0\xAF", false},
      {"escaped quote", "\\\"", true},
      {"\xC3\xA9", "\xC3\xA9", true},
      {"DEL", "\x7F", true},
      {"space", " ", true},
  };
  for (std::size_t lead = 0; lead < 8; ++lead) {
    for (std::size_t run = 8; run <= 24; ++run) {
      for (std::size_t at = 0; at < run; ++at) {
        for (const Special& special : specials) {
          std::string body(run, 'a');
          body.replace(at, 1, special.bytes);
          // `lead` spaces shift the string against any word boundary.
          const std::string text = std::string(lead, ' ') + '"' + body + '"';
          SCOPED_TRACE(::testing::Message()
                       << special.name << " at " << at << " of " << run << ", lead " << lead);
          ASSERT_EQ(scans(text), special.valid);
          ASSERT_EQ(parse(text).ok(), special.valid);
        }
      }
    }
  }
}

TEST(RawScan, HandsOverEachTopLevelMemberAsWritten) {
  const std::string text =
      " {\"id\" : [1, {\"id\": 2}] ,\"m\\u0065thod\":\"initialize\", \"id\":\"x\\\"y\","
      "\"p\":{\"method\":1},\"n\":-2.5e3 }";
  std::vector<std::pair<std::string, std::string>> members;
  ASSERT_TRUE(scan_raw(
      text, [&](const RawMember& member) { members.emplace_back(member.name, member.value); }));
  const std::vector<std::pair<std::string, std::string>> expected = {
      {R"("id")", R"([1, {"id": 2}])"},
      {R"("m\u0065thod")", R"("initialize")"},
      {R"("id")", R"("x\"y")"},
      {R"("p")", R"({"method":1})"},
      {R"("n")", "-2.5e3"},
  };
  EXPECT_EQ(members, expected);

  members.clear();
  ASSERT_TRUE(scan_raw(R"([{"id":1}])", [&](const RawMember& member) {
    members.emplace_back(member.name, member.value);
  }));
  EXPECT_TRUE(members.empty()) << "members of an object inside an array are not top-level";
}

TEST(RawScan, SaysWhetherItMetARawLineBreak) {
  const std::pair<std::string, bool> cases[] = {
      {R"({"a":"b\nc","d":[1,2]})", false},  // escaped in a string: not raw
      {" {\"a\": 1}\t", false},
      {"{\"a\":\n1}", true},
      {"{\"a\":1}\r", true},
      {"\r\n[1]", true},
      {"[1,\r2]", true},
      {std::string(1 << 20, ' ') + "{}\n", true},
  };
  for (const auto& [text, line_breaks] : cases) {
    ScanFacts facts;
    ASSERT_TRUE(scan_raw(
        text, [](const RawMember&) {}, &facts))
        << text;
    EXPECT_EQ(facts.line_breaks, line_breaks) << text;
  }
}

// The UTF-8 verdict the scan gives on its way is the stand-alone check's, byte
// for byte: for each sequence, wherever it stands (in a string, between
// tokens, past the point where the grammar already failed, cut off by the end
// of the text) and at every offset from a word boundary, where the fast paths
// of both walks change over.
TEST(RawScan, ItsUtf8VerdictIsTheStandAloneChecks) {
  const std::pair<std::string, bool> sequences[] = {
      {"\xC3\xA9", true},              // é
      {"\xE2\x9C\x93", true},          // ✓
      {"\xF0\x9F\x98\x80", true},      // 😀
      {"\xF4\x8F\xBF\xBF", true},      // U+10FFFF, the last
      {"\xEF\xBF\xBD\xC2\x80", true},  // U+FFFD and U+0080 together
      {"\xC0\xAF", false},             // overlong "/"
      {"\xC1\xBF", false},             // overlong
      {"\xE0\x80\xAF", false},         // overlong
      {"\xF0\x80\x80\xAF", false},     // overlong
      {"\xED\xA0\x80", false},         // high surrogate
      {"\xED\xBF\xBF", false},         // low surrogate
      {"\xF4\x90\x80\x80", false},     // past U+10FFFF
      {"\xF5\x80\x80\x80", false},     // no such lead byte
      {"\xC3", false},                 // truncated
      {"\xE2\x9C", false},             // truncated
      {"\xF0\x9F\x98", false},         // truncated
      {"\x80", false},                 // lone continuation
      {"\xC3\xA9\xA9", false},         // one continuation too many
      {"\xFF", false},
  };
  const auto places = [](const std::string& bytes, const std::string& pad) {
    return std::vector<std::string>{
        "\"" + pad + bytes + "\"",                 // a whole string
        "{\"" + pad + bytes + "\":[\"x\"]}",       // a member name
        "[\"" + pad + bytes + "x\",1]",            // before more text
        "[\"" + pad + bytes,                       // cut off in a string
        "[1," + pad + bytes + "2]",                // between tokens
        "{}" + pad + bytes,                        // after the value
        "{\"a\" " + pad + bytes + ":1}",           // where a colon belongs
        "[tru" + pad + "\"" + bytes + "\"]",       // after a grammar error
        "[1e999,\"" + pad + bytes + "\"]",         // after a number it cannot vouch for
        pad + bytes,                               // the whole text
        "\"" + pad + "\\u00e9" + bytes + "\\n\"",  // between escapes
    };
  };
  for (const auto& [bytes, valid] : sequences) {
    for (std::size_t padding = 0; padding <= 8; ++padding) {
      for (const std::string& text : places(bytes, std::string(padding, 'p'))) {
        ScanFacts facts;
        (void)scan_raw(
            text, [](const RawMember&) {}, &facts);
        EXPECT_EQ(facts.valid_utf8, utf8::is_valid(text)) << text;
        EXPECT_EQ(facts.valid_utf8, valid) << text;
      }
    }
  }
}

}  // namespace
}  // namespace quorvel::json
