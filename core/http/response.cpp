#include <algorithm>

#include "core/base/utf8.h"
#include "core/http/client.h"
#include "core/http/header_text.h"
#include "core/json/reader.h"

namespace quorvel::http {

std::optional<std::string> ResponseHead::header(std::string_view name) const {
  const auto found = std::find_if(headers.begin(), headers.end(), [&](const Header& header) {
    return header_name_equals(header.name, name);
  });
  if (found == headers.end()) return std::nullopt;
  return std::string(trim_header_value(found->value));
}

std::string ResponseHead::media_type() const {
  const std::optional<std::string> content_type = header("Content-Type");
  if (!content_type) return {};
  return content_type->substr(0, content_type->find(';'));
}

Result<std::string> Response::text() const {
  if (!body) return fail(body.error());
  return utf8::decode_lossy(*body);
}

Result<json::Value> Response::json() const {
  if (!body) return fail("Failed to read JSON: " + body.error());
  Result<json::Value> value = json::parse(*body);
  if (!value) return fail("Failed to read JSON: " + value.error());
  return value;
}

}  // namespace quorvel::http
