// The generic JSON value, declared without the library's whole parser: headers
// that only pass values around include this; code that reads, builds or
// inspects values includes core/json/reader.h.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace quorvel::json {

using Value = nlohmann::json;

}  // namespace quorvel::json
