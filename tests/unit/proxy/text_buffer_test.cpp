// A text buffer keeps every byte as it grows from small to MiBs (by a copy
// while small, by remapping or in place once large), whether it grows
// by appends, by reading into its room or by a reservation made up front.
#include "src/proxy/text_buffer.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace quorvel::proxy {
namespace {

constexpr std::size_t kMiB = 1024 * 1024;

char byte_at(std::size_t i) { return static_cast<char>('a' + (i * 7 + i / 4093) % 26); }

std::string pattern(std::size_t from, std::size_t count) {
  std::string text(count, '\0');
  for (std::size_t i = 0; i < count; ++i) text[i] = byte_at(from + i);
  return text;
}

void expect_pattern(const TextBuffer& buffer, std::size_t from = 0) {
  const std::string_view held = buffer.view();
  for (std::size_t i = 0; i < held.size(); ++i) {
    ASSERT_EQ(held[i], byte_at(from + i)) << "byte " << i << " of " << held.size();
  }
}

TEST(TextBuffer, KeepsItsBytesGrowingToMiBs) {
  // Pieces of several sizes, an odd one among them, so that the growth
  // crosses every size with bytes in flight across the boundaries.
  for (const std::size_t piece : {std::size_t{16384}, std::size_t{65536}, std::size_t{999'983}}) {
    TextBuffer buffer;
    std::size_t written = 0;
    while (written < 9 * kMiB + 123) {
      buffer.append(pattern(written, piece));
      written += piece;
      ASSERT_EQ(buffer.size(), written);
    }
    expect_pattern(buffer);
  }
}

TEST(TextBuffer, KeepsItsBytesFilledThroughItsRoom) {
  TextBuffer buffer;
  std::size_t written = 0;
  while (written < 6 * kMiB) {
    const std::string piece = pattern(written, 65536);
    const auto room = buffer.room(piece.size());
    ASSERT_GE(room.size(), piece.size());
    piece.copy(room.data(), piece.size());
    buffer.grow(piece.size());
    written += piece.size();
  }
  ASSERT_EQ(buffer.size(), written);
  expect_pattern(buffer);
  // Dropping the head moves the rest down intact.
  buffer.keep(5 * kMiB + 17, buffer.size() - 3);
  ASSERT_EQ(buffer.size(), written - 5 * kMiB - 17 - 3);
  expect_pattern(buffer, 5 * kMiB + 17);
}

TEST(TextBuffer, AReservationHoldsItsBodyAndGrowsOnWhenPassed) {
  for (const std::size_t reserved : {3 * kMiB, 8 * kMiB + 100}) {
    TextBuffer buffer;
    buffer.append(pattern(0, 10));
    buffer.reserve(reserved);
    std::size_t written = 10;
    while (written < reserved + kMiB) {
      buffer.append(pattern(written, 16384));
      written += 16384;
    }
    ASSERT_EQ(buffer.size(), written);
    expect_pattern(buffer);
    TextBuffer moved = std::move(buffer);
    EXPECT_TRUE(buffer.empty());
    expect_pattern(moved);
    moved.release();
    EXPECT_TRUE(moved.empty());
  }
}

}  // namespace
}  // namespace quorvel::proxy
