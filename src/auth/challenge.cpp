#include "src/auth/challenge.h"

#include "core/http/header_text.h"

namespace quorvel::auth {
namespace {

constexpr std::string_view kResourceMetadataParameter = "resource_metadata=\"";

}  // namespace

std::optional<std::string> resource_metadata_url(std::string_view challenge) {
  if (!http::is_visible_header_value(challenge)) return std::nullopt;
  const auto start = challenge.find(kResourceMetadataParameter);
  if (start == std::string_view::npos) return std::nullopt;
  const auto value_start = start + kResourceMetadataParameter.size();
  const auto end = challenge.find('"', value_start);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(challenge.substr(value_start, end - value_start));
}

}  // namespace quorvel::auth
