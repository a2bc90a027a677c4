/*
 * Compares identifiers in discovered metadata with the ones they were looked up for, purely as
 * text. The resource check splits both URLs into a normalised origin and a path, requires equal
 * origins, then tests the published path as a prefix of the server's. The issuer check skips that
 * normalising and ignores only trailing slashes, so letter case and an explicit default port count
 * there.
 */
#include "src/auth/login/metadata_rules.h"

#include <cctype>
#include <optional>
#include <string>

namespace quorvel::auth {
namespace {

struct UrlParts {
  std::string origin;  // "<scheme>://<host>[:<port>]", lower case, default port dropped
  std::string path;    // never empty: "/" when the URL has none
};

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::optional<UrlParts> parts_of(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return std::nullopt;
  const std::string scheme = lower(url.substr(0, scheme_end));
  std::string_view rest = url.substr(scheme_end + 3);
  const auto authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  // substr(npos) would throw, so a URL that ends with its authority gets an empty rest.
  rest = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  // User information is no part of an origin.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority = authority.substr(at + 1);
  }
  if (authority.empty()) return std::nullopt;
  std::string host = lower(authority);
  // A port follows the last ':' unless that ':' is inside an IPv6 literal.
  if (const auto colon = host.rfind(':');
      colon != std::string::npos && host.find(']', colon) == std::string::npos) {
    const std::string port = host.substr(colon + 1);
    if (port.empty() || (scheme == "https" && port == "443") ||
        (scheme == "http" && port == "80")) {
      host.erase(colon);
    }
  }
  const std::string_view path_text = rest.substr(0, rest.find_first_of("?#"));
  std::string path(path_text.empty() ? std::string_view("/") : path_text);
  UrlParts parts;
  parts.origin.append(scheme).append("://").append(host);
  parts.path = std::move(path);
  return parts;
}

std::string_view without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

}  // namespace

bool resource_covers(std::string_view server_url, std::string_view resource) {
  const auto server = parts_of(server_url);
  const auto published = parts_of(resource);
  if (!server || !published || server->origin != published->origin) return false;
  std::string server_path = server->path;
  std::string published_path = published->path;
  // Compared before the slashes are added, so a published "/mcp/" does not cover a server at
  // "/mcp", while "/mcp" covers "/mcp/".
  if (server_path.size() < published_path.size()) return false;
  // With both paths ending in '/', a prefix can only end at a segment boundary: "/mcpx/" does not
  // start with "/mcp/".
  if (server_path.back() != '/') server_path += '/';
  if (published_path.back() != '/') published_path += '/';
  return server_path.starts_with(published_path);
}

bool same_issuer(std::string_view looked_up, std::string_view named) {
  return without_trailing_slashes(looked_up) == without_trailing_slashes(named);
}

}  // namespace quorvel::auth
