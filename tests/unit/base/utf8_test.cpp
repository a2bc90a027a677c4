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

}  // namespace
}  // namespace quorvel::utf8
