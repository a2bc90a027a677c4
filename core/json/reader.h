// JSON reading into a generic value, with the program's limits and positioned
// error messages.
//
// Every failure reads "<description> at line <L> column <C>", the position being
// where the reader stopped. Nesting deeper than kMaxDepth arrays or objects is
// refused, so hostile input cannot exhaust the stack; only white space may
// surround the document (see core/json/event_reader.h, which applies the same
// rules to every reader).
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "core/base/result.h"
#include "core/json/event_reader.h"
#include "core/json/value.h"

namespace quorvel::json {

// Parses one whole document into a generic value. Duplicate object members keep
// the later value.
Result<Value> parse(std::string_view text);

// The member `name` of `object`; null when `object` is not an object or has no
// such member.
const Value* member(const Value& object, const char* name);

}  // namespace quorvel::json
