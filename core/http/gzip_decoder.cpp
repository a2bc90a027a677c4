#include "core/http/gzip_decoder.h"

#include "core/http/header_text.h"

namespace quorvel::http {
namespace {

// Window bits for zlib: the largest window, with the gzip wrapper only.
constexpr int kGzipWindowBits = 16 + MAX_WBITS;

}  // namespace

bool is_gzip_coding(std::string_view content_encoding) {
  const std::string_view coding = trim_header_value(content_encoding);
  return header_name_equals(coding, "gzip") || header_name_equals(coding, "x-gzip");
}

GzipDecoder::GzipDecoder() : out_(kDecodedPieceBytes, '\0') {
  ready_ = inflateInit2(&stream_, kGzipWindowBits) == Z_OK;
  if (!ready_) error_ = "cannot start the gzip decoder";
}

GzipDecoder::~GzipDecoder() {
  if (ready_) inflateEnd(&stream_);
}

GzipDecoder::Outcome GzipDecoder::feed(std::string_view bytes, const Output& output) {
  if (!ready_) return Outcome::failed;
  stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream_.avail_in = static_cast<uInt>(bytes.size());
  for (;;) {
    if (!inside_member_) {
      if (stream_.avail_in == 0) break;
      // A member begins (after a complete one: start afresh).
      if (inflateReset(&stream_) != Z_OK) {
        error_ = "cannot restart the gzip decoder";
        return Outcome::failed;
      }
      inside_member_ = true;
    }
    stream_.next_out = reinterpret_cast<Bytef*>(out_.data());
    stream_.avail_out = static_cast<uInt>(out_.size());
    const int result = inflate(&stream_, Z_NO_FLUSH);
    const std::size_t produced = out_.size() - stream_.avail_out;
    if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
      error_ = stream_.msg != nullptr ? stream_.msg : "invalid gzip data";
      return Outcome::failed;
    }
    if (result == Z_STREAM_END) inside_member_ = false;
    if (produced > 0 && !output(std::string_view(out_.data(), produced))) return Outcome::stopped;
    // A full output buffer may leave more output pending; otherwise all input
    // has been taken in.
    if (result != Z_STREAM_END && stream_.avail_out != 0) break;
  }
  return Outcome::more;
}

std::optional<std::string> GzipDecoder::finish() const {
  if (inside_member_) return std::string("the gzip body ended before its end");
  return std::nullopt;
}

}  // namespace quorvel::http
