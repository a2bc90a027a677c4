// Decodes a gzip (or x-gzip) response body as it arrives. Internal to the HTTP
// client, which decodes these two codings itself so that no other coding is
// ever decoded behind the program's back and no piece of decoded body is
// larger than kDecodedPieceBytes, however well the input compresses.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::http {

// True when a Content-Encoding value is exactly one gzip coding ("gzip" or
// "x-gzip", in any letter case): the only codings the client decodes. Every
// other value, a list of codings included, leaves the body as sent.
bool is_gzip_coding(std::string_view content_encoding);

class GzipDecoder {
 public:
  // The largest piece handed on at once.
  static constexpr std::size_t kDecodedPieceBytes = 64 * 1024;

  // Receives each decoded piece; returns false to stop decoding.
  using Output = std::function<bool(std::string_view)>;

  GzipDecoder();
  ~GzipDecoder();
  GzipDecoder(const GzipDecoder&) = delete;
  GzipDecoder& operator=(const GzipDecoder&) = delete;

  enum class Outcome { more, stopped, failed };

  // Decodes the next bytes of the body, split anywhere. `stopped` when
  // `output` returned false; `failed` when the bytes are not gzip (see
  // error()). Several gzip members in a row decode as one body, as gzip -d
  // does.
  Outcome feed(std::string_view bytes, const Output& output);

  // Called at the end of the body: an error when it stopped inside a member.
  std::optional<std::string> finish() const;

  const std::string& error() const { return error_; }

 private:
  z_stream stream_{};
  bool ready_ = false;          // inflateInit2 succeeded
  bool inside_member_ = false;  // some bytes of a member were read, not its end
  std::string error_;
  std::string out_;  // kDecodedPieceBytes of scratch space
};

}  // namespace quorvel::http
