#include "core/base/utf8.h"

#include <cstdint>
#include <cstring>

namespace quorvel::utf8 {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// How far the bytes at `pos` go towards one well-formed sequence: `needed` is
// the length the lead byte announces (0 for a byte that cannot lead) and
// `matched` how many bytes, lead included, fit the table of well-formed
// sequences. Overlong forms, surrogates and values past U+10FFFF never fit.
struct Scan {
  std::size_t needed = 0;
  std::size_t matched = 0;
};

Scan scan(std::string_view s, std::size_t pos) {
  const auto byte = [&](std::size_t i) -> unsigned {
    return i < s.size() ? static_cast<unsigned char>(s[i]) : 0x100u;
  };
  const auto in = [](unsigned b, unsigned lo, unsigned hi) { return b >= lo && b <= hi; };
  const unsigned b0 = byte(pos);
  if (b0 < 0x80) return {1, 1};
  unsigned lo = 0x80, hi = 0xBF;
  std::size_t needed = 0;
  if (in(b0, 0xC2, 0xDF)) {
    needed = 2;
  } else if (b0 == 0xE0) {
    lo = 0xA0, needed = 3;
  } else if (in(b0, 0xE1, 0xEC) || in(b0, 0xEE, 0xEF)) {
    needed = 3;
  } else if (b0 == 0xED) {
    hi = 0x9F, needed = 3;
  } else if (b0 == 0xF0) {
    lo = 0x90, needed = 4;
  } else if (in(b0, 0xF1, 0xF3)) {
    needed = 4;
  } else if (b0 == 0xF4) {
    hi = 0x8F, needed = 4;
  } else {
    return {0, 0};
  }
  std::size_t matched = 1;
  if (!in(byte(pos + 1), lo, hi)) return {needed, matched};
  for (matched = 2; matched < needed; ++matched) {
    if (!in(byte(pos + matched), 0x80, 0xBF)) break;
  }
  return {needed, matched};
}

// Length of the well-formed sequence starting at `pos`, or 0 when there is none.
std::size_t sequence_length(std::string_view s, std::size_t pos) {
  const Scan result = scan(s, pos);
  return result.needed != 0 && result.matched == result.needed ? result.needed : 0;
}

// Length of the maximal subpart of the ill-formed sequence at `pos`: the bytes
// that could still have begun a valid sequence, at least one.
std::size_t invalid_length(std::string_view s, std::size_t pos) {
  const Scan result = scan(s, pos);
  return result.matched == 0 ? 1 : result.matched;
}

std::uint32_t decode_at(std::string_view s, std::size_t pos, std::size_t length) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[pos + i]); };
  switch (length) {
    case 1:
      return b(0);
    case 2:
      return (b(0) & 0x1Fu) << 6 | (b(1) & 0x3Fu);
    case 3:
      return (b(0) & 0x0Fu) << 12 | (b(1) & 0x3Fu) << 6 | (b(2) & 0x3Fu);
    default:
      return (b(0) & 0x07u) << 18 | (b(1) & 0x3Fu) << 12 | (b(2) & 0x3Fu) << 6 | (b(3) & 0x3Fu);
  }
}

bool is_white_space(std::uint32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// When the character at `pos` of valid UTF-8 `text` is a C0 or C1 control
// character or DEL, appends its visible escape to `out`, moves `pos` to its
// last byte and returns true: "\n", "\r" and "\t" for LF, CR and TAB, "\u00XX"
// for the others (U+0000 to U+001F, U+007F, U+0080 to U+009F).
bool append_control_escape(std::string& out, std::string_view text, std::size_t& pos) {
  static constexpr char kHex[] = "0123456789abcdef";
  unsigned code = static_cast<unsigned char>(text[pos]);
  switch (code) {
    case '\n':
      out.append("\\n");
      return true;
    case '\r':
      out.append("\\r");
      return true;
    case '\t':
      out.append("\\t");
      return true;
    default:
      break;
  }
  if (code == 0xC2 && pos + 1 < text.size() && static_cast<unsigned char>(text[pos + 1]) <= 0x9F) {
    code = static_cast<unsigned char>(text[++pos]);
  } else if (code >= 0x20 && code != 0x7F) {
    return false;
  }
  out.append("\\u00");
  out.push_back(kHex[code >> 4]);
  out.push_back(kHex[code & 0xF]);
  return true;
}

}  // namespace

bool is_valid(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    // Runs of ASCII, the bulk of any message, are passed over a word at a time.
    constexpr std::uint64_t kHighBits = 0x8080808080808080u;
    std::uint64_t word = 0;
    while (text.size() - pos >= sizeof word) {
      std::memcpy(&word, text.data() + pos, sizeof word);
      if ((word & kHighBits) != 0) break;
      pos += sizeof word;
    }
    if (pos == text.size()) break;
    const std::size_t n = sequence_length(text, pos);
    if (n == 0) return false;
    pos += n;
  }
  return true;
}

std::string decode_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const std::size_t n = sequence_length(bytes, pos);
    if (n != 0) {
      out.append(bytes.substr(pos, n));
      pos += n;
    } else {
      out.append(kReplacement);
      pos += invalid_length(bytes, pos);
    }
  }
  return out;
}

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t n = sequence_length(text, begin);
    if (n == 0 || !is_white_space(decode_at(text, begin, n))) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const std::size_t n = sequence_length(text, start);
    if (n == 0 || start + n != end || !is_white_space(decode_at(text, start, n))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) { return trim(text).empty(); }

std::string_view prefix_chars(std::string_view text, std::size_t max_chars) {
  std::size_t pos = 0;
  for (std::size_t count = 0; count < max_chars && pos < text.size(); ++count) {
    const std::size_t n = sequence_length(text, pos);
    pos += n == 0 ? 1 : n;
  }
  return text.substr(0, pos);
}

std::string quote(std::string_view bytes) {
  const std::string text = decode_lossy(bytes);
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (!append_control_escape(out, text, pos)) {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

std::string one_line(std::string_view bytes) {
  // A terminal acts on control characters (ESC starts sequences that retitle
  // or clear it or plant a hyperlink; BEL, BS and DEL sound or erase), and a
  // diagnostic quotes text a server chose: every one is written visibly.
  const std::string text = decode_lossy(bytes);
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    if (!append_control_escape(out, text, pos)) out.push_back(text[pos]);
  }
  return out;
}

}  // namespace quorvel::utf8
