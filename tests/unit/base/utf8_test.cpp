#include "core/base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::utf8 {
namespace {

TEST(Utf8, ValidityFollowsTheWellFormedTable) {
  struct {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii", true},
      {"\xC3\xA9", true},           // é
      {"\xE2\x9C\x93", true},       // ✓
      {"\xF0\x9F\x98\x80", true},   // 😀
      {"\xC3", false},              // truncated
      {"\xC0\xAF", false},          // overlong "/"
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xFF", false},
      {"a\x80z", false},  // lone continuation
      {std::string("nul\0inside", 10), true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid(c.bytes), c.valid) << c.bytes;
}

TEST(Utf8, LossyDecodingReplacesEachMaximalInvalidPart) {
  struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"ok \xC3\xA9", "ok \xC3\xA9"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE2\x9C", "\xEF\xBF\xBD"},  // truncated 3-byte: one replacement
      {"\xE2\x9C"
       "x",
       "\xEF\xBF\xBD"
       "x"},
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong: two
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: three
  };
  for (const auto& c : cases) EXPECT_EQ(decode_lossy(c.bytes), c.text) << c.bytes;
}

TEST(Utf8, TrimRemovesUnicodeWhiteSpaceOnly) {
  struct {
    std::string text;
    std::string trimmed;
  } cases[] = {
      {"  x  ", "x"},
      {"\t\r\n\v\fx y\n", "x y"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},      // no-break space, ideographic space
      {"\xE2\x80\x83x\xE2\x80\xA8", "x"},  // em space, line separator
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // zero-width space is not white space
      {"\xC2\x85", ""},                    // next line
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.text), c.trimmed) << c.text;
  EXPECT_TRUE(is_blank(" \t\xC2\xA0"));
  EXPECT_FALSE(is_blank(" . "));
}

TEST(Utf8, PrefixNeverCutsACharacter) {
  EXPECT_EQ(prefix_chars("abcdef", 3), "abc");
  EXPECT_EQ(prefix_chars("ab", 3), "ab");
  EXPECT_EQ(prefix_chars("\xC3\xA9\xE2\x9C\x93\xF0\x9F\x98\x80z", 3),
            "\xC3\xA9\xE2\x9C\x93\xF0\x9F\x98\x80");
  EXPECT_EQ(prefix_chars("\xC3\xA9\xC3\xA9", 1), "\xC3\xA9");
  EXPECT_EQ(prefix_chars("abc", 0), "");
}

// What a diagnostic line may carry to a terminal: every C0 and C1 control
// character and DEL visibly escaped, the rest untouched.
TEST(Utf8, OneLineEscapesEveryControlCharacter) {
  struct {
    std::string bytes;
    std::string line;
  } cases[] = {
      {"a\r\nb", "a\\r\\nb"},  // the form CR and LF always had
      {"tab\there", "tab\\there"},
      {"\x1B]0;owned\x07", "\\u001b]0;owned\\u0007"},              // retitle
      {"\x1B[2J\x1B[H", "\\u001b[2J\\u001b[H"},                    // clear
      {"\x1B]8;;http://x\x1B\\", "\\u001b]8;;http://x\\u001b\\"},  // hyperlink
      {"back\x08\x08", "back\\u0008\\u0008"},
      {std::string("nul\0end", 7), "nul\\u0000end"},
      {"del\x7F", "del\\u007f"},
      {"\x1F\x01", "\\u001f\\u0001"},
      {"c1 \xC2\x80 \xC2\x85 \xC2\x9B \xC2\x9F", "c1 \\u0080 \\u0085 \\u009b \\u009f"},
      // Neighbours of the control ranges stay as they are.
      {" ~\xC2\xA0\xC2\xBF\xC3\xA9", " ~\xC2\xA0\xC2\xBF\xC3\xA9"},
      {"back\\slash \\u001b", "back\\slash \\u001b"},
      {"\xE2\x80\xA8", "\xE2\x80\xA8"},
      // A lone 0x9B is ill-formed, not C1: it becomes U+FFFD.
      {"\x9B[31m", "\xEF\xBF\xBD[31m"},
      {"\xC2", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(one_line(c.bytes), c.line) << quote(c.bytes);
  // Every code point up to U+00FF: no control byte is left in the line, and
  // a C1 character leaves no trace of its UTF-8 form.
  for (unsigned code = 0; code < 0x100; ++code) {
    std::string input;
    if (code < 0x80) {
      input.push_back(static_cast<char>(code));
    } else {
      input.push_back(static_cast<char>(0xC0 | code >> 6));
      input.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
    const std::string line = one_line(input);
    const bool control = code < 0x20 || (code >= 0x7F && code <= 0x9F);
    EXPECT_EQ(line == input, !control) << "U+" << std::hex << code;
    for (const char c : line) {
      const auto byte = static_cast<unsigned char>(c);
      EXPECT_TRUE(byte >= 0x20 && byte != 0x7F) << "U+" << std::hex << code;
    }
    if (code >= 0x80 && code <= 0x9F) {
      EXPECT_EQ(line.size(), 6u) << "U+" << std::hex << code;
    }
  }
}

TEST(Utf8, QuoteEscapesLikeJson) {
  EXPECT_EQ(quote("say \"hi\"\\"), "\"say \\\"hi\\\"\\\\\"");
  EXPECT_EQ(quote("a\r\n\tb"), "\"a\\r\\n\\tb\"");
  EXPECT_EQ(quote(std::string("\x1B\x07\0\x7F", 4)), "\"\\u001b\\u0007\\u0000\\u007f\"");
  EXPECT_EQ(quote("\xC2\x9B\xC2\xA0\xFF"), "\"\\u009b\xC2\xA0\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace quorvel::utf8
