/*
 * Decides from a URL's text alone whether a login may use it, and words the refusal when it may
 * not. The scheme is matched first, then the authority is cut out up to the first '/', '?' or '#'.
 * Under https any non-empty authority passes; under http it must be a loopback host in one of a
 * few exact spellings, so whatever the helpers do not recognise is refused.
 */
#include "src/auth/login/endpoint_rule.h"

#include <cstddef>
#include <string>

#include "core/base/utf8.h"

namespace quorvel::auth {
namespace {

// Longest part of a refused URL shown in its message.
constexpr std::size_t kShownUrlBytes = 200;

// Only `text` is folded to lower case, so a `prefix` with a capital letter never matches.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

bool is_digits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// One part of a dotted-quad address: 0 to 255 in decimal, without leading
// zeros (which some parsers read as octal).
bool is_address_part(std::string_view part) {
  // The three-digit cap comes before std::stoi, which throws on a number too large for int.
  if (!is_digits(part) || part.size() > 3) return false;
  if (part.size() > 1 && part.front() == '0') return false;
  return std::stoi(std::string(part)) <= 255;
}

bool is_loopback_ipv4(std::string_view host) {
  for (int part = 0; part < 4; ++part) {
    const std::size_t dot = host.find('.');
    const bool last = part == 3;
    // A dot must follow each of the first three parts and not the fourth: "127.0.1" fails at its
    // third part, "127.0.0.1.5" at its fourth.
    if (last != (dot == std::string_view::npos)) return false;
    const std::string_view text = last ? host : host.substr(0, dot);
    if (!is_address_part(text) || (part == 0 && text != "127")) return false;
    if (!last) host.remove_prefix(dot + 1);
  }
  return true;
}

bool is_loopback_authority(std::string_view authority) {
  std::string_view host = authority;
  // The last ':' starts a port unless a ']' follows it: "[::1]:8080" gives host "[::1]" and port
  // 8080, while a bare "[::1]" stays whole.
  if (const std::size_t colon = authority.rfind(':');
      colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    if (!is_digits(authority.substr(colon + 1)) || authority.size() - colon - 1 > 5) return false;
    host = authority.substr(0, colon);
  }
  // The length test makes this a whole-host match; the prefix test alone would accept
  // "localhost.example".
  return host == "[::1]" || (host.size() == 9 && starts_with_ignoring_case(host, "localhost")) ||
         is_loopback_ipv4(host);
}

}  // namespace

bool is_allowed_endpoint(std::string_view url) {
  constexpr std::string_view kHttps = "https://";
  constexpr std::string_view kHttp = "http://";
  const bool https = starts_with_ignoring_case(url, kHttps);
  if (!https && !starts_with_ignoring_case(url, kHttp)) return false;
  const std::string_view rest = url.substr(https ? kHttps.size() : kHttp.size());
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty()) return false;
  return https || is_loopback_authority(authority);
}

Status check_endpoint(std::string_view role, std::string_view url) {
  if (is_allowed_endpoint(url)) return Ok{};
  std::string shown = utf8::quote(url.substr(0, kShownUrlBytes));
  if (url.size() > kShownUrlBytes) shown += "\u2026";
  return fail("refusing the " + std::string(role) + " " + shown +
              ": only https, or http to this machine, may be used");
}

}  // namespace quorvel::auth
