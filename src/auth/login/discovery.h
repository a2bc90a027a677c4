// Authorization server discovery: from an MCP server's URL to the OAuth
// endpoints a browser login needs.
//
// The protected-resource metadata is looked for where the server's 401
// challenge points (its resource_metadata parameter), then at the two
// well-known locations under the server's origin; the authorization server's
// metadata at its four well-known candidates (OAuth, then OpenID Connect).
// Every request is sent with the 15 s limit of authorization requests, one
// after the other, on this thread; nothing is retried, stored or written to
// standard error.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/http/client.h"
#include "core/json/value.h"

namespace quorvel::auth {

// The endpoints of one browser login; never stored.
struct AuthEndpoints {
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::optional<std::string> registration_endpoint;
  // The scope to ask for: the `scope` of the server's 401 challenge, else the
  // string elements of the resource metadata's scopes_supported joined with
  // one space; none when there is neither.
  std::optional<std::string> scope;
  // The authorization server's issuer as its metadata names it (the
  // identifier looked up when the metadata names none); what a redirect's
  // `iss` must equal.
  std::string issuer = {};
  // The metadata's authorization_response_iss_parameter_supported is true:
  // a redirect without `iss` is refused.
  bool iss_required = false;
  // The resource the protected-resource metadata published (it covers the
  // server URL, see metadata_rules.h); none without metadata or member.
  std::optional<std::string> resource = std::nullopt;
  // The string elements of the metadata's token_endpoint_auth_methods_supported;
  // none when it lists none.
  std::optional<std::vector<std::string>> token_auth_methods = std::nullopt;
  // The metadata's client_id_metadata_document_supported is true: a client
  // may name itself by the URL of its metadata document.
  bool client_id_metadata_document_supported = false;
};

// The scheme-and-authority prefix of `url`: everything before the first '/'
// after "://" (all of `url` when there is none), unchanged. Fails with
// "invalid URL: <url>" when `url` has no "://".
Result<std::string> origin_of(std::string_view url);

// One GET of `url` (Accept: application/json) with the 15 s limit: the body
// parsed as JSON (any value), or none on a transport failure, a status of 400
// or more, or a body that is not JSON.
std::optional<json::Value> get_json(const std::string& url);

// The first authorization server metadata document found for `issuer` among
// <origin>/.well-known/oauth-authorization-server<path>,
// <issuer>/.well-known/oauth-authorization-server,
// <origin>/.well-known/openid-configuration<path> and
// <issuer>/.well-known/openid-configuration, tried in this order (all four,
// even where they coincide). Fails with "invalid URL: <issuer>" or
// "no OAuth authorization server metadata found for <issuer>".
Result<json::Value> fetch_auth_server_metadata(const std::string& issuer);

// What a protected-resource metadata document says for the MCP server at
// `server_url`, read without any input or output.
struct ResourceMetadataFacts {
  // The first of its authorization_servers, trailing '/' characters dropped.
  std::string issuer;
  // Its `resource`, which covers the server URL (see metadata_rules.h).
  std::optional<std::string> resource;
  // The string elements of its scopes_supported joined with one space.
  std::optional<std::string> scope;
};
// Fails with "protected resource <resource> does not match <server URL>" or
// "resource metadata has no authorization_servers".
Result<ResourceMetadataFacts> read_resource_metadata(std::string_view server_url,
                                                     const json::Value& metadata);

// The endpoints, issuer and iss requirement that an authorization server's
// metadata names, read without any input or output (scope and resource are
// left empty). `looked_up` is the issuer identifier it was looked up for:
// the issuer of a document that names none. When `must_name_looked_up`, a
// named issuer must be that one. Fails with "no authorization_endpoint in
// auth server metadata", "no token_endpoint in auth server metadata" or
// "auth server metadata for <looked up> names issuer <named>". The endpoints
// are not judged here: see check_endpoints.
Result<AuthEndpoints> read_auth_server_metadata(const json::Value& metadata,
                                                const std::string& looked_up,
                                                bool must_name_looked_up);

// Ok when every endpoint of a login obeys the endpoint rule (endpoint_rule.h),
// so the browser only ever gets a web page, and the code, verifier and tokens
// only go where nobody between us and the server reads them; otherwise the
// rule's error for the first that does not.
Status check_endpoints(const AuthEndpoints& endpoints);

// What the MCP server answered to discovery's first request, a ping without
// authorization: its status and its first WWW-Authenticate value (trimmed).
struct ProbeAnswer {
  int status = 0;
  std::optional<std::string> challenge = std::nullopt;
};

// Sends that request to `server_url` (Content-Type and Accept, then
// `server_headers`, the fixed headers of the server's entry) with the 15 s
// limit, and reads its answer; the body is never read. Fails with the
// client's transport failure ("<url>: <kind>: <detail>").
Result<ProbeAnswer> send_probe(const std::string& server_url,
                               const std::vector<http::Header>& server_headers = {});

// Where a discovery starts.
struct DiscoveryStart {
  // The fixed headers of the server's entry, sent with the probe.
  std::vector<http::Header> server_headers = {};
  // The probe's answer when it has been sent already: it is not sent again.
  std::optional<ProbeAnswer> answered = std::nullopt;
};

// The whole discovery for the MCP server at `server_url`. Fails with the
// message of the step that failed (see the .cpp for the list), among them
// "protected resource <resource> does not match <server URL>" and
// "auth server metadata for <issuer> names issuer <named>".
Result<AuthEndpoints> discover(const std::string& server_url, const DiscoveryStart& start = {});

}  // namespace quorvel::auth
