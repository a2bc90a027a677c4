// The client's own gzip decoding: which codings it takes, bodies split
// anywhere, several members, broken and cut bodies, and pieces that stay small
// whatever the compression ratio.
#include "core/http/gzip_decoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "tests/unit/http/test_gzip.h"

namespace quorvel::http {
namespace {

// `data` really compressed (not stored), with the gzip wrapper.
std::string gzip_compressed(const std::string& data) {
  // Zeroing the struct leaves its allocator fields null, which makes zlib use its default ones.
  z_stream stream{};
  // Adding 16 to the window bits asks zlib for a gzip header and trailer instead of its own
  // wrapper.
  EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound needs the initialised stream and gives an upper limit for the output, so the
  // single Z_FINISH call below can end the stream without running out of room.
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  // Cuts the buffer from the upper limit down to the bytes really written; leftover zeros would
  // otherwise follow the member as stray input.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// What one run of the decoder gave: the joined output, the size of its biggest single piece, the
// outcome of the last feed, and the message from finish(), which is empty when the body ended
// properly.
struct Decoded {
  std::string body;
  std::size_t largest_piece = 0;
  GzipDecoder::Outcome last = GzipDecoder::Outcome::more;
  std::optional<std::string> unfinished;
};

// Feeds the encoded bytes in slices of `piece` bytes, the last one possibly shorter, and stops at
// the first outcome other than `more`. finish() is asked in every case, even after a failure.
Decoded decode(const std::string& encoded, std::size_t piece) {
  Decoded decoded;
  GzipDecoder decoder;
  for (std::size_t at = 0; at < encoded.size(); at += piece) {
    decoded.last =
        decoder.feed(std::string_view(encoded).substr(at, piece), [&](std::string_view p) {
          decoded.body.append(p);
          decoded.largest_piece = std::max(decoded.largest_piece, p.size());
          return true;
        });
    if (decoded.last != GzipDecoder::Outcome::more) break;
  }
  decoded.unfinished = decoder.finish();
  return decoded;
}

// The name is matched without regard to case or surrounding blanks, but a list, a parameter or an
// empty value is not taken, even when gzip is part of it.
TEST(GzipDecoder, OnlyOneGzipCodingIsDecoded) {
  struct {
    const char* value;
    bool decoded;
  } cases[] = {
      {"gzip", true},      {"x-gzip", true}, {"GZip", true},      {" gzip ", true},
      {"deflate", false},  {"br", false},    {"identity", false}, {"gzip, gzip", false},
      {"gzip, br", false}, {"", false},      {"gzip;q=1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_gzip_coding(c.value), c.decoded) << c.value;
}

TEST(GzipDecoder, DecodesBodiesSplitAnywhere) {
  // The three-byte character between the runs makes a lost or reordered byte visible, and slices
  // of 1 byte also cut through the gzip headers and trailers.
  const std::string text = std::string(200000, 'a') + "\xe2\x82\xac" + std::string(1000, 'b');
  for (const std::string& encoded :
       {gzip_compressed(text), testing::gzip_stored(text),
        // Two members in a row read as one body, as gzip -d reads them.
        gzip_compressed(text.substr(0, 1000)) + gzip_compressed(text.substr(1000))}) {
    for (std::size_t piece : {1u, 7u, 4096u, 1u << 20}) {
      const Decoded decoded = decode(encoded, piece);
      // The outcome stays `more` even after the last byte, since another member could still
      // follow. Only finish() tells a complete body from a cut one.
      EXPECT_EQ(decoded.last, GzipDecoder::Outcome::more) << piece;
      EXPECT_EQ(decoded.body, text) << piece;
      EXPECT_FALSE(decoded.unfinished) << piece;
    }
  }
}

TEST(GzipDecoder, PiecesStaySmallWhateverTheRatio) {
  // 64 MiB of zeros compress to about 64 KiB; they never come out at once.
  const std::string text(64u << 20, '\0');
  const std::string encoded = gzip_compressed(text);
  // Guards the test itself: 67108864 bytes from fewer than 200000 is a ratio above 335, so the
  // input is sure to expand strongly.
  ASSERT_LT(encoded.size(), 200000u);
  // The whole input goes in with one feed, so the limit on piece size has to come from the decoder
  // and not from small slices.
  const Decoded decoded = decode(encoded, encoded.size());
  EXPECT_EQ(decoded.body.size(), text.size());
  EXPECT_LE(decoded.largest_piece, GzipDecoder::kDecodedPieceBytes);
}

TEST(GzipDecoder, StopsWhenTheOutputSaysSo) {
  const std::string encoded = gzip_compressed(std::string(1u << 20, 'x'));
  GzipDecoder decoder;
  std::size_t pieces = 0;
  // The callback returns true for the first piece and false for the second, which must end the
  // feed at once, with no third call.
  const auto outcome = decoder.feed(encoded, [&](std::string_view) { return ++pieces < 2; });
  EXPECT_EQ(outcome, GzipDecoder::Outcome::stopped);
  EXPECT_EQ(pieces, 2u);
}

TEST(GzipDecoder, BrokenAndCutBodies) {
  const std::string encoded = gzip_compressed("some text to compress");
  const Decoded broken = decode("not gzip at all", 4096);
  EXPECT_EQ(broken.last, GzipDecoder::Outcome::failed);
  // A gzip member ends with an 8-byte trailer, a checksum and a length. Dropping 5 bytes leaves
  // the compressed data whole and cuts only the trailer, and that must still count as unfinished.
  const Decoded cut = decode(encoded.substr(0, encoded.size() - 5), 4096);
  EXPECT_EQ(cut.last, GzipDecoder::Outcome::more);
  EXPECT_EQ(cut.unfinished, "the gzip body ended before its end");
  // Bytes after a complete member have to start another member, so junk there is a failure and is
  // not ignored.
  const Decoded trailing = decode(encoded + "junk", 4096);
  EXPECT_EQ(trailing.last, GzipDecoder::Outcome::failed);
}

}  // namespace
}  // namespace quorvel::http
