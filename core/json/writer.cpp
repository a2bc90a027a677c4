#include "core/json/writer.h"

#include <nlohmann/json.hpp>

namespace quorvel::json {

std::string write_compact(const Value& value) {
  // Values only ever come from parsed, valid UTF-8 text, but replace rather
  // than throw if one ever does not.
  return value.dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
}

}  // namespace quorvel::json
