// The two metadata documents a login reads, as any bytes: the protected-
// resource metadata, a NUL byte, then the authorization server's metadata (an
// input without a NUL is the second document alone, found at the server's
// origin without resource metadata). Read through discovery's extraction, an
// accepted document never yields an issuer other than the one it was looked
// up for, a resource that does not cover the server, or members other than
// the document's own; and an endpoint the login accepts is https, or http to
// a host that libcurl, which makes the connection, also reads as this machine.
#include <curl/curl.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/http/url.h"
#include "core/json/reader.h"
#include "src/auth/login/discovery.h"
#include "src/auth/login/endpoint_rule.h"
#include "src/auth/login/metadata_rules.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using quorvel::json::Value;

constexpr std::string_view kServerUrl = "https://mcp.example.com/tenant/mcp";
constexpr std::string_view kServerOrigin = "https://mcp.example.com";

std::optional<std::string> string_member(const Value& document, const char* name) {
  const Value* found = quorvel::json::member(document, name);
  if (found == nullptr || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::string_view without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

std::string lower(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

bool is_loopback_host(std::string_view host) {
  if (lower(host) == "localhost" || host == "[::1]") return true;
  // 127.0.0.0/8 in the four decimal parts libcurl writes back.
  if (!host.starts_with("127.")) return false;
  int dots = 0;
  for (const char c : host) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3;
}

// A published resource that was accepted, judged without the rule's own
// code: the server's origin (the default port may be written; user
// information, which is no part of an origin, may come before the host) and
// a path that the server's path "/tenant/mcp" starts with, ending at a '/'
// boundary.
void check_accepted_resource(std::string_view resource) {
  const std::string lowered = lower(resource);
  std::string_view rest = lowered;
  FUZZ_CHECK(rest.starts_with("https://"));
  rest.remove_prefix(std::string_view("https://").size());
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  rest.remove_prefix(authority.size());
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  FUZZ_CHECK(authority == "mcp.example.com" || authority == "mcp.example.com:443");
  // The path as written, case and all.
  const std::string_view path =
      resource.substr(resource.size() - rest.size(), rest.find_first_of("?#"));
  constexpr std::string_view kServerPath = "/tenant/mcp";
  FUZZ_CHECK(kServerPath.starts_with(path));
  FUZZ_CHECK(path.empty() || path.back() == '/' || path.size() == kServerPath.size() ||
             kServerPath[path.size()] == '/');
}

// An endpoint the login accepted, judged without the rule's own code.
void check_accepted_endpoint(const std::string& url) {
  FUZZ_CHECK(quorvel::auth::is_allowed_endpoint(url));
  const std::string scheme = lower(url.substr(0, url.find("://") + 3));
  FUZZ_CHECK(scheme == "https://" || scheme == "http://");
  if (scheme != "http://") return;
  // In clear text only to this machine: whatever host libcurl reads out of
  // the URL is a loopback one.
  auto parsed = quorvel::http::parse_request_url(url);
  if (!parsed) return;
  char* host = nullptr;
  if (curl_url_get(parsed->handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return;
  const std::string read_host = host;
  curl_free(host);
  FUZZ_CHECK(is_loopback_host(read_host));
}

void check_auth_server_document(const Value& document, const std::string& looked_up,
                                bool named_by_resource) {
  const auto endpoints =
      quorvel::auth::read_auth_server_metadata(document, looked_up, named_by_resource);
  if (!endpoints) {
    if (!named_by_resource) {
      FUZZ_CHECK(endpoints.error().find(" names issuer ") == std::string::npos);
    }
    return;
  }
  FUZZ_CHECK(string_member(document, "authorization_endpoint") ==
             endpoints->authorization_endpoint);
  FUZZ_CHECK(string_member(document, "token_endpoint") == endpoints->token_endpoint);
  FUZZ_CHECK(string_member(document, "registration_endpoint") == endpoints->registration_endpoint);
  const auto named = string_member(document, "issuer");
  FUZZ_CHECK(endpoints->issuer == named.value_or(looked_up));
  if (named_by_resource) {
    FUZZ_CHECK(without_trailing_slashes(endpoints->issuer) == without_trailing_slashes(looked_up));
  }
  const Value* iss =
      quorvel::json::member(document, "authorization_response_iss_parameter_supported");
  FUZZ_CHECK(endpoints->iss_required == (iss != nullptr && iss->is_boolean() && iss->get<bool>()));

  if (const auto checked = quorvel::auth::check_endpoints(*endpoints); !checked) {
    FUZZ_CHECK(checked.error().starts_with("refusing the "));
    return;
  }
  check_accepted_endpoint(endpoints->authorization_endpoint);
  check_accepted_endpoint(endpoints->token_endpoint);
  if (endpoints->registration_endpoint) check_accepted_endpoint(*endpoints->registration_endpoint);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto separator = input.find('\0');
  std::string looked_up(kServerOrigin);
  bool named_by_resource = false;
  if (separator != std::string_view::npos) {
    const auto resource_document = quorvel::json::parse(input.substr(0, separator));
    if (!resource_document) return 0;
    const auto facts = quorvel::auth::read_resource_metadata(kServerUrl, *resource_document);
    const auto published = string_member(*resource_document, "resource");
    if (published && !quorvel::auth::resource_covers(kServerUrl, *published)) {
      FUZZ_CHECK(!facts);
    }
    if (!facts) return 0;
    FUZZ_CHECK(facts->resource == published);
    if (facts->resource) check_accepted_resource(*facts->resource);
    // The identifier is the first authorization server, less its trailing
    // slashes.
    const Value& first =
        quorvel::json::member(*resource_document, "authorization_servers")->front();
    const std::string& listed = first.get_ref<const std::string&>();
    FUZZ_CHECK(facts->issuer == without_trailing_slashes(listed));
    looked_up = facts->issuer;
    named_by_resource = true;
  }
  const auto document = quorvel::json::parse(
      separator == std::string_view::npos ? input : input.substr(separator + 1));
  if (!document) return 0;
  check_auth_server_document(*document, looked_up, named_by_resource);
  return 0;
}
