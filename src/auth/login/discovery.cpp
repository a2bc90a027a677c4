/*
 * Works out from a server's URL where its users log in and with which scope. discover runs the
 * chain: a probe's 401 challenge may point to the resource metadata, that metadata names the
 * issuer, and the issuer's own metadata gives the endpoints. When no resource metadata is found,
 * the server's origin stands in as the issuer. The flag named_by_resource records which case
 * applied and decides how strictly the issuer is compared later. discover returns the endpoints as
 * read; check_endpoints is a separate step for the caller.
 */
#include "src/auth/login/discovery.h"

#include <utility>

#include "core/http/client.h"
#include "core/http/header_text.h"
#include "core/json/reader.h"
#include "src/auth/auth_http.h"
#include "src/auth/login/challenge_params.h"
#include "src/auth/login/endpoint_rule.h"
#include "src/auth/login/metadata_rules.h"

namespace quorvel::auth {
namespace {

// A JSON-RPC ping with id 0: enough for a protected server to answer 401 with
// its challenge, harmless to one that is not protected.
constexpr std::string_view kProbeBody = R"({"jsonrpc":"2.0","id":0,"method":"ping"})";

// What a 401 challenge to a ping says: where the resource metadata is and
// which scope the server wants. The body of the answer is never read.
struct Challenge {
  std::optional<std::string> metadata_url;
  std::optional<std::string> scope;
};

// Every way of learning nothing (a failed probe, a status other than 401, no usable header) gives
// an empty Challenge and not an error, so discovery goes on with the well-known addresses.
Challenge challenge_of(const std::string& server_url, const DiscoveryStart& start) {
  // An answer the caller already holds is used in place of a new request.
  auto answer = start.answered ? Result<ProbeAnswer>(*start.answered)
                               : send_probe(server_url, start.server_headers);
  if (!answer || answer->status != 401) return {};
  const auto& challenge = answer->challenge;
  if (!challenge || !http::is_visible_header_value(*challenge)) return {};
  auto scope = challenge_param(*challenge, "scope");
  // Reset so that authorization_server_of falls back to the scopes of the resource metadata; an
  // empty string would count as a scope given by the challenge.
  if (scope && scope->empty()) scope.reset();
  return {challenge_param(*challenge, "resource_metadata"), std::move(scope)};
}

std::optional<json::Value> resource_metadata(const std::string& server_url,
                                             const Challenge& challenge) {
  // The address from the challenge is tried first, but a failure there is not final: the
  // well-known addresses follow.
  if (const auto& url = challenge.metadata_url) {
    if (auto document = get_json(*url)) return document;
  }
  const auto origin = origin_of(server_url);
  if (!origin) return std::nullopt;
  const std::string path = server_url.substr(origin->size());
  for (const std::string& url : {*origin + "/.well-known/oauth-protected-resource" + path,
                                 *origin + "/.well-known/oauth-protected-resource"}) {
    if (auto document = get_json(url)) return document;
  }
  return std::nullopt;
}

std::optional<std::string> supported_scope(const json::Value& metadata) {
  const json::Value* scopes = json::member(metadata, "scopes_supported");
  if (scopes == nullptr || !scopes->is_array()) return std::nullopt;
  std::string joined;
  for (const json::Value& scope : *scopes) {
    // Entries that are not strings are skipped without failing the rest: ["read", 5, "write"]
    // gives "read write".
    if (!scope.is_string()) continue;
    if (!joined.empty()) joined += ' ';
    joined += scope.get_ref<const std::string&>();
  }
  // A list with no usable entry reads the same as no list, so no empty scope is passed on.
  if (joined.empty()) return std::nullopt;
  return joined;
}

struct Issuer {
  std::string identifier;
  std::optional<std::string> scope;
  // Set only when the resource metadata holds a "resource" string.
  std::optional<std::string> resource;
  // The identifier came from resource metadata, so the authorization
  // server's metadata must name it as its issuer.
  bool named_by_resource = false;
};

// Absent resource metadata is tolerated and leads to the origin as issuer, but metadata that was
// found and does not hold up ends discovery with its error.
Result<Issuer> authorization_server_of(const std::string& server_url, const DiscoveryStart& start) {
  const Challenge challenge = challenge_of(server_url, start);
  const auto metadata = resource_metadata(server_url, challenge);
  if (!metadata) {
    auto origin = origin_of(server_url);
    if (!origin) return fail(origin.error());
    return Issuer{std::move(*origin), challenge.scope, std::nullopt, false};
  }
  auto facts = read_resource_metadata(server_url, *metadata);
  if (!facts) return fail(facts.error());
  // The challenge's scope goes before the metadata's, since it is the server's answer to an actual
  // request while scopes_supported is a general list.
  return Issuer{std::move(facts->issuer), challenge.scope ? challenge.scope : facts->scope,
                std::move(facts->resource), true};
}

}  // namespace

Result<ProbeAnswer> send_probe(const std::string& server_url,
                               const std::vector<http::Header>& server_headers) {
  http::Request probe;
  probe.method = "POST";
  probe.url = server_url;
  probe.headers = {{"Content-Type", "application/json"},
                   {"Accept", "application/json, text/event-stream"}};
  probe.headers.insert(probe.headers.end(), server_headers.begin(), server_headers.end());
  // Lists the names of the server's own headers, which may carry credentials, for dropping on a
  // redirect; the two fixed headers above are not listed.
  probe.dropped_on_redirect = http::names_of(server_headers);
  probe.body = std::string(kProbeBody);
  const auto response = send_auth_request(std::move(probe));
  if (!response) return fail(response.error());
  // The status is handed on unjudged, so a ProbeAnswer may hold any status; challenge_of is where
  // 401 is singled out.
  return ProbeAnswer{response->head.status, response->head.header("WWW-Authenticate")};
}

Result<std::string> origin_of(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return fail("invalid URL: " + std::string(url));
  // The search starts after "://" so that its slashes are not taken for the path. With no further
  // '/', the result is npos and substr keeps the whole URL. Callers rely on the origin being an
  // exact prefix: they cut the path off by its length.
  const auto path_start = url.find('/', scheme_end + 3);
  return std::string(url.substr(0, path_start));
}

// A failed request and a body that is not JSON both come back as none, which lets callers move on
// to their next address but hides the reason from them.
std::optional<json::Value> get_json(const std::string& url) {
  http::Request request;
  request.url = url;
  request.headers = {{"Accept", "application/json"}};
  const auto response = send_auth_request_checked(std::move(request));
  if (!response) return std::nullopt;
  auto document = response->json();
  if (!document) return std::nullopt;
  return std::move(*document);
}

Result<json::Value> fetch_auth_server_metadata(const std::string& issuer) {
  const auto origin = origin_of(issuer);
  if (!origin) return fail(origin.error());
  const std::string path = issuer.substr(origin->size());
  // An issuer with a path is looked up in two forms, with the path after the well-known part and
  // before it: "/oauth-authorization-server/tenant", then
  // "/tenant/.well-known/oauth-authorization-server". Both OAuth forms come before the OpenID
  // ones, and the order matters because the first answer wins.
  for (const std::string& url : {*origin + "/.well-known/oauth-authorization-server" + path,
                                 issuer + "/.well-known/oauth-authorization-server",
                                 *origin + "/.well-known/openid-configuration" + path,
                                 issuer + "/.well-known/openid-configuration"}) {
    // Any JSON document ends the search. Its content is judged only later, in
    // read_auth_server_metadata, and a failure there does not return to the remaining addresses.
    if (auto document = get_json(url)) return std::move(*document);
  }
  return fail("no OAuth authorization server metadata found for " + issuer);
}

Result<ResourceMetadataFacts> read_resource_metadata(std::string_view server_url,
                                                     const json::Value& metadata) {
  ResourceMetadataFacts facts;
  // A missing "resource", or one that is not a string, skips the comparison and leaves
  // facts.resource unset; only a published string can fail it.
  if (const json::Value* published = json::member(metadata, "resource");
      published != nullptr && published->is_string()) {
    facts.resource = published->get<std::string>();
    if (!resource_covers(server_url, *facts.resource)) {
      return fail("protected resource " + *facts.resource + " does not match " +
                  std::string(server_url));
    }
  }
  const json::Value* servers = json::member(metadata, "authorization_servers");
  if (servers == nullptr || !servers->is_array() || servers->empty() ||
      !servers->front().is_string()) {
    return fail("resource metadata has no authorization_servers");
  }
  facts.issuer = servers->front().get<std::string>();
  while (!facts.issuer.empty() && facts.issuer.back() == '/') facts.issuer.pop_back();
  facts.scope = supported_scope(metadata);
  return facts;
}

Result<AuthEndpoints> read_auth_server_metadata(const json::Value& metadata,
                                                const std::string& looked_up,
                                                bool must_name_looked_up) {
  // The authorization and token endpoints are the two members a login cannot do without, so their
  // absence or wrong type is an error. The optional members below are ignored when their type is
  // wrong, which leaves the defaults of AuthEndpoints in place.
  const json::Value* authorization = json::member(metadata, "authorization_endpoint");
  if (authorization == nullptr || !authorization->is_string()) {
    return fail("no authorization_endpoint in auth server metadata");
  }
  const json::Value* token = json::member(metadata, "token_endpoint");
  if (token == nullptr || !token->is_string()) {
    return fail("no token_endpoint in auth server metadata");
  }
  AuthEndpoints endpoints;
  endpoints.authorization_endpoint = authorization->get<std::string>();
  endpoints.token_endpoint = token->get<std::string>();
  if (const json::Value* registration = json::member(metadata, "registration_endpoint");
      registration != nullptr && registration->is_string()) {
    endpoints.registration_endpoint = registration->get<std::string>();
  }
  // A document without an issuer is taken to speak for the identifier it was
  // looked up for: a redirect's `iss` is then compared with that.
  const json::Value* named = json::member(metadata, "issuer");
  const bool names_issuer = named != nullptr && named->is_string();
  endpoints.issuer = names_issuer ? named->get<std::string>() : looked_up;
  // When the issuer was only assumed from the origin, a different name in the document is
  // accepted, and that name is the one kept in endpoints.issuer.
  if (names_issuer && must_name_looked_up && !same_issuer(looked_up, endpoints.issuer)) {
    return fail("auth server metadata for " + looked_up + " names issuer " + endpoints.issuer);
  }
  if (const json::Value* iss =
          json::member(metadata, "authorization_response_iss_parameter_supported");
      iss != nullptr && iss->is_boolean()) {
    endpoints.iss_required = iss->get<bool>();
  }
  if (const json::Value* methods = json::member(metadata, "token_endpoint_auth_methods_supported");
      methods != nullptr && methods->is_array()) {
    std::vector<std::string> names;
    for (const json::Value& method : *methods) {
      if (method.is_string()) names.push_back(method.get<std::string>());
    }
    // Assigned even when no name was collected, so a published but empty list stays distinct from
    // an absent one.
    endpoints.token_auth_methods = std::move(names);
  }
  if (const json::Value* documents =
          json::member(metadata, "client_id_metadata_document_supported");
      documents != nullptr && documents->is_boolean()) {
    endpoints.client_id_metadata_document_supported = documents->get<bool>();
  }
  return endpoints;
}

Status check_endpoints(const AuthEndpoints& endpoints) {
  // Stops at the first endpoint that fails, so the caller learns of one problem at a time.
  if (auto checked = check_endpoint("authorization_endpoint", endpoints.authorization_endpoint);
      !checked) {
    return checked;
  }
  if (auto checked = check_endpoint("token_endpoint", endpoints.token_endpoint); !checked) {
    return checked;
  }
  // Registration is optional, so its absence passes; an endpoint that is present must meet the
  // same rule as the other two.
  if (endpoints.registration_endpoint) {
    return check_endpoint("registration_endpoint", *endpoints.registration_endpoint);
  }
  return Ok{};
}

Result<AuthEndpoints> discover(const std::string& server_url, const DiscoveryStart& start) {
  auto issuer = authorization_server_of(server_url, start);
  if (!issuer) return fail(issuer.error());
  const auto metadata = fetch_auth_server_metadata(issuer->identifier);
  if (!metadata) return fail(metadata.error());
  // Without resource metadata the server's origin was only a guess at the
  // issuer, and whatever serves metadata there speaks for the server anyway;
  // an issuer the server named must be the one that answered.
  auto endpoints =
      read_auth_server_metadata(*metadata, issuer->identifier, issuer->named_by_resource);
  if (!endpoints) return endpoints;
  // Both come from the challenge or the resource metadata, and read_auth_server_metadata does not
  // fill them in. They are moved out last, once issuer is no longer needed.
  endpoints->scope = std::move(issuer->scope);
  endpoints->resource = std::move(issuer->resource);
  return endpoints;
}

}  // namespace quorvel::auth
