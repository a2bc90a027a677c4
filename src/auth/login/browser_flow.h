// The browser authorization: the OAuth 2 authorization-code flow with PKCE
// (S256) for one server, with the user's browser as the user agent and a
// one-shot loopback listener for the redirect.
//
// Steps: discovery; the listener; the client: the server's pre-registered one
// (configured_client.h), else the URL of the bridge's client-ID metadata
// document where the authorization server takes one and a URL is set
// (client_metadata_document.h), else a dynamic registration (every login registers
// afresh; the answer may make it a confidential client, see client_auth.h); PKCE values and state;
// the authorization URL, announced on standard error and handed to the browser opener; the wait for
// the redirect (at most 300 s); the code exchange; the new record saved. Any failure ends the run
// with the failing step's message and saves nothing. Runs on the calling thread, which holds the
// server's login lock.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "core/base/result.h"
#include "src/auth/login/discovery.h"
#include "src/auth/tokens/server_record.h"
#include "src/auth/tokens/tokens.h"

namespace quorvel::auth {

// Why a login without a pre-registered client ends at a server that registers
// none, with where to name one.
inline constexpr std::string_view kNoRegistration =
    "server does not support dynamic client registration; name a client registered there as "
    "`\"oauth\": {\"client_id\": ...}` in the server's entry in servers.json";

// The product's home page, announced at client registration.
inline constexpr std::string_view kClientUri = "https://quorvel.app";

// Hands the authorization URL to a browser; false when it could not even be
// started. The real one is platform::open_in_browser.
using BrowserOpener = std::function<bool(const std::string& url)>;

// platform::open_in_browser.
BrowserOpener system_browser();

// How a login reaches the user.
struct LoginOptions {
  BrowserOpener open_browser = system_browser();
  // A terminal on which the user may paste the address the browser ends on
  // (the `login` command on a terminal); -1 for none. Never the serving
  // bridge's standard input, which belongs to the AI client.
  int paste_fd = -1;
  // For a step-up: the least time since the last step-up login for the
  // server started, in any process, for this one to start (step_up_pace.h).
  // Zero: no such bound.
  std::chrono::seconds step_up_spacing{0};
  // What the server answered to discovery's first request, when the caller
  // has sent it already (see send_probe): discovery starts from it.
  std::optional<ProbeAnswer> probe_answer = std::nullopt;
};

// How a step-up chooses the scope it asks for, once discovery has said which
// scope a first login would ask for (`discovered`): the set, or an error that
// ends the flow before anything is registered, opened or sent.
using StepUpScope =
    std::function<Result<std::string>(const std::optional<std::string>& discovered)>;

// Runs the whole flow for `record`'s server and returns the saved record.
// A login asks for the scope discovery chose; a step-up (`step_up_scope`
// given) for the set it chooses, and only its record keeps a scope: the token
// answer's, else the one asked for. Every other record is stored without a
// scope.
Result<Tokens> run_browser_flow(const ServerRecord& record, const LoginOptions& options = {},
                                const StepUpScope& step_up_scope = {});

// The client metadata sent at registration, as compact JSON with its members
// in ascending order; "scope" only when `scope` is set.
std::string registration_body(const std::string& redirect_uri,
                              const std::optional<std::string>& scope);

struct AuthorizationRequest {
  std::string client_id;
  std::string redirect_uri;
  std::string state;
  std::string code_challenge;
  // None when the server's entry leaves the parameter out.
  std::optional<std::string> resource;
};

// The URL the browser is sent to: the authorization endpoint followed by
// response_type, client_id, redirect_uri, state, code_challenge,
// code_challenge_method=S256, resource (when the request has one) and
// (when the endpoints carry one) scope. The parameters start with '?', or
// with '&' when the endpoint already has a query.
std::string authorization_url(const AuthEndpoints& endpoints, const AuthorizationRequest& request);

}  // namespace quorvel::auth
