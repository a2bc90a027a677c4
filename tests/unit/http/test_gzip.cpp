/*
 * Wraps data in a gzip member: fixed header, stored blocks, then the CRC-32 and length of the
 * whole input.
 */
#include "tests/unit/http/test_gzip.h"

#include <algorithm>
#include <cstdint>

namespace quorvel::http::testing {
namespace {

uint32_t crc32(std::string_view data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : data) {
    crc ^= byte;
    // The subtraction gives an all-ones mask when the low bit is set and zero otherwise, so the
    // polynomial is applied without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void append_le(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

std::string gzip_stored(std::string_view data) {
  // The explicit length keeps the zero bytes, at which a plain C string would end.
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
  std::string_view rest = data;
  // Runs once even for empty data, since a final block is required. A block's length has 16 bits:
  // 70000 bytes become blocks of 65535 and 4465.
  do {
    const std::size_t size = std::min<std::size_t>(rest.size(), 65535);
    const bool last = size == rest.size();
    out.push_back(last ? '\x01' : '\x00');
    append_le(out, static_cast<uint32_t>(size), 2);
    append_le(out, static_cast<uint32_t>(~size & 0xFFFF), 2);
    out.append(rest.substr(0, size));
    rest.remove_prefix(size);
  } while (!rest.empty());
  append_le(out, crc32(data), 4);
  append_le(out, static_cast<uint32_t>(data.size()), 4);
  return out;
}

}  // namespace quorvel::http::testing
