#include "src/auth/login/browser_flow.h"

#include <utility>

#include "core/json/reader.h"
#include "core/json/writer.h"
#include "core/platform/process.h"
#include "src/auth/auth_http.h"
#include "src/auth/login/callback_listener.h"
#include "src/auth/login/client_auth.h"
#include "src/auth/login/client_metadata_document.h"
#include "src/auth/login/metadata_rules.h"
#include "src/auth/login/paste_back.h"
#include "src/auth/login/pkce.h"
#include "src/auth/urlencode.h"
#include "src/report.h"

namespace quorvel::auth {
namespace {

constexpr std::size_t kVerifierBytes = 48;  // 64 characters
constexpr std::size_t kStateBytes = 16;     // 22 characters

Result<ClientCredentials> register_client(const std::string& registration_endpoint,
                                          const std::string& redirect_uri,
                                          const std::optional<std::string>& scope) {
  http::Request request;
  request.method = "POST";
  request.url = registration_endpoint;
  request.headers = {{"Content-Type", "application/json"}};
  request.body = registration_body(redirect_uri, scope);
  const auto response = send_auth_request_checked(std::move(request));
  if (!response) return fail("client registration failed: " + response.error());
  auto answer = read_json_body(*response);
  if (!answer) return fail(answer.error());
  return credentials_from_registration(*answer);
}

// The client of this login: the server's pre-registered one when its entry
// names one, else a new registration.
Result<ClientCredentials> login_client(const ServerRecord& record, const AuthEndpoints& endpoints,
                                       const std::string& redirect_uri) {
  if (const auto& configured = record.configured_client()) {
    ClientCredentials credentials{configured->client_id};
    if (configured->client_secret) {
      credentials.secret = ClientSecret{*configured->client_secret,
                                        method_for_configured_secret(endpoints.token_auth_methods)};
    }
    return credentials;
  }
  // A public client named by its metadata document: nothing to register.
  if (const auto& document = record.client_metadata_url();
      document && endpoints.client_id_metadata_document_supported) {
    if (auto usable = check_client_metadata_url(*document); !usable) return fail(usable.error());
    return ClientCredentials{*document};
  }
  if (!endpoints.registration_endpoint) return fail(std::string(kNoRegistration));
  return register_client(*endpoints.registration_endpoint, redirect_uri, endpoints.scope);
}

Result<json::Value> exchange_code(const std::string& token_endpoint,
                                  std::vector<std::pair<std::string, std::string>> fields,
                                  const std::optional<ClientSecret>& secret) {
  const auto response =
      send_auth_request_checked(form_post_as_client(token_endpoint, std::move(fields), secret));
  if (!response) return fail("token exchange failed: " + response.error());
  auto answer = read_json_body(*response);
  if (!answer) return fail("token exchange returned invalid JSON: " + answer.error());
  return answer;
}

void announce(const ServerRecord& record, const std::string& url, const LoginOptions& options) {
  report_error("authorizing `" + record.server_id() + "` \u2014 opening the browser\u2026");
  if (!options.open_browser(url)) {
    report_with_url("could not open a browser; open this URL manually:", url);
  }
  if (options.paste_fd >= 0) report_error(kPastePrompt);
}

// A code is redeemed only when it comes from the authorization server the
// login started with (RFC 9207): a present `iss` must be its issuer, and one
// that announced `iss` must send it.
Status check_issuer(const AuthorizationResponse& redirect, const AuthEndpoints& endpoints) {
  if (redirect.iss) {
    if (*redirect.iss != endpoints.issuer) {
      return fail("authorization response from another issuer: " + *redirect.iss);
    }
    return Ok{};
  }
  if (endpoints.iss_required) {
    return fail("authorization response without the iss parameter of " + endpoints.issuer);
  }
  return Ok{};
}

}  // namespace

std::string registration_body(const std::string& redirect_uri,
                              const std::optional<std::string>& scope) {
  json::Value metadata = {
      {"application_type", "native"},
      {"client_name", "Quorvel"},
      {"client_uri", std::string(kClientUri)},
      {"grant_types", json::Value::array({"authorization_code", "refresh_token"})},
      {"redirect_uris", json::Value::array({redirect_uri})},
      {"response_types", json::Value::array({"code"})},
      {"token_endpoint_auth_method", "none"},
  };
  if (scope) metadata["scope"] = *scope;
  return json::write_compact(metadata);
}

std::string authorization_url(const AuthEndpoints& endpoints, const AuthorizationRequest& request) {
  std::string url = endpoints.authorization_endpoint;
  // An endpoint with a query of its own keeps it; a second '?' would make our
  // parameters part of its last value.
  url += endpoints.authorization_endpoint.find('?') == std::string::npos ? '?' : '&';
  url += "response_type=code&client_id=" + urlencode(request.client_id);
  url += "&redirect_uri=" + urlencode(request.redirect_uri);
  url += "&state=" + urlencode(request.state);
  url += "&code_challenge=" + urlencode(request.code_challenge);
  url += "&code_challenge_method=S256";
  if (request.resource) url += "&resource=" + urlencode(*request.resource);
  if (endpoints.scope) url += "&scope=" + urlencode(*endpoints.scope);
  return url;
}

BrowserOpener system_browser() {
  return [](const std::string& url) { return platform::open_in_browser(url); };
}

Result<Tokens> run_browser_flow(const ServerRecord& record, const LoginOptions& options,
                                const StepUpScope& step_up_scope) {
  auto endpoints = discover(record.server_url(),
                            DiscoveryStart{record.settings().headers, options.probe_answer});
  if (!endpoints) return fail(endpoints.error());
  if (step_up_scope) {
    auto asked = step_up_scope(endpoints->scope);
    if (!asked) return fail(asked.error());
    endpoints->scope = std::move(*asked);
  }
  // Every endpoint is judged before anything is opened, printed or sent.
  if (auto checked = check_endpoints(*endpoints); !checked) return fail(checked.error());
  auto bound = bind_callback_listener(record.settings().redirect_port);
  if (!bound) return fail(bound.error());
  // A scope chosen for the server's entry is asked for whatever the server
  // says it wants; an empty one asks for none.
  if (const auto& configured = record.configured_client(); configured && configured->scope) {
    endpoints->scope = configured->scope->empty() ? std::nullopt : configured->scope;
  }
  auto client = login_client(record, *endpoints, bound->redirect_uri);
  if (!client) return fail(client.error());
  const std::string& client_id = client->client_id;

  auto verifier = random_b64url(kVerifierBytes);
  auto state = random_b64url(kStateBytes);
  if (!verifier) return fail(verifier.error());
  if (!state) return fail(state.error());
  // The resource the server published, else its URL.
  const std::string resource = endpoints->resource.value_or(record.server_url());
  // Some identity providers refuse the parameter: the entry may leave it out
  // (the record still names the audience the tokens are for).
  const bool send_resource = record.settings().send_resource;
  const AuthorizationRequest request{
      client_id, bound->redirect_uri, *state, code_challenge(*verifier),
      send_resource ? std::optional<std::string>(resource) : std::nullopt};
  const std::string url = authorization_url(*endpoints, request);
  announce(record, url, options);

  std::optional<PastedRedirect> pasted;
  if (options.paste_fd >= 0) pasted.emplace(options.paste_fd);
  auto redirect = wait_for_authorization_response(bound->listener, *state,
                                                  std::chrono::steady_clock::now() + kCallbackWait,
                                                  pasted ? &*pasted : nullptr);
  if (!redirect) return fail(redirect.error());
  if (auto from_issuer = check_issuer(*redirect, *endpoints); !from_issuer) {
    return fail(from_issuer.error());
  }

  std::vector<std::pair<std::string, std::string>> fields = {
      {"grant_type", "authorization_code"},  {"code", redirect->code},
      {"redirect_uri", bound->redirect_uri}, {"client_id", client_id},
      {"code_verifier", *verifier},
  };
  if (send_resource) fields.emplace_back("resource", resource);
  auto answer = exchange_code(endpoints->token_endpoint, std::move(fields), client->secret);
  if (!answer) return fail(answer.error());
  auto tokens =
      record.tokens_from_response(*answer, endpoints->token_endpoint, client_id, resource);
  if (!tokens) return fail(tokens.error());
  // Only a step-up's record keeps its scope, the next step-up's starting
  // point (a token answer may leave it out when it granted what was asked).
  if (!step_up_scope) {
    tokens->scope.reset();
  } else if (!tokens->scope) {
    tokens->scope = endpoints->scope;
  }
  tokens->client_secret = client->secret;
  // The issuer is kept only where it cannot be found again from the token
  // endpoint's origin: where that origin is the issuer, the record needs no
  // member for it.
  if (const auto origin = origin_of(endpoints->token_endpoint);
      !origin || !same_issuer(*origin, endpoints->issuer)) {
    tokens->issuer = endpoints->issuer;
  }
  // Judged whole, as it will be stored: a record the store would not give
  // back is no login.
  auto storable = record.storable(std::move(*tokens));
  if (!storable) return fail(storable.error());
  if (auto saved = record.save(*storable); !saved) return fail(saved.error());
  return std::move(*storable).take();
}

}  // namespace quorvel::auth
