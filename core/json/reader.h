// JSON reading with the program's limits and positioned error messages.
//
// Every failure reads "<description> at line <L> column <C>", the position being
// where the reader stopped. Nesting deeper than kMaxDepth arrays or objects is
// refused, so hostile input cannot exhaust the stack; only white space may follow
// the document.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/base/result.h"

namespace quorvel::json {

using Value = nlohmann::json;

// Deepest nesting of arrays and objects accepted.
inline constexpr int kMaxDepth = 127;

// Parses one whole document into a generic value. Duplicate object members keep
// the later value.
Result<Value> parse(std::string_view text);

// "<description> at line <L> column <C>" for a byte offset into `text`; lines
// and columns count from 1, columns in bytes.
std::string describe_at(std::string_view text, std::string_view description, std::size_t offset);

}  // namespace quorvel::json
