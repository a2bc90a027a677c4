// gzip encoding for test bodies, without a compression library: the data goes
// into "stored" (uncompressed) deflate blocks, which every decoder accepts.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::http::testing {

std::string gzip_stored(std::string_view data);

}  // namespace quorvel::http::testing
