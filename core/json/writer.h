// Compact JSON writing: no white space, object members in ascending name order
// (the generic value keeps its members sorted), non-ASCII text written as
// UTF-8 rather than escaped.
#pragma once

#include <string>

#include "core/json/value.h"

namespace quorvel::json {

std::string write_compact(const Value& value);

}  // namespace quorvel::json
