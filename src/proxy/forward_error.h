// Why a client message did not reach the server or got no usable answer: the
// one description of a refused answer, from the sink that judged it to the
// relay that acts on it (a login, a step-up or an error reply).
#pragma once

#include <string>
#include <utility>

namespace quorvel::proxy {

struct ForwardError {
  enum class Kind {
    unauthorized,        // 401: the token was refused
    insufficient_scope,  // 403 whose challenge names the scopes the token lacks
    failed,              // anything else: `message` says what
  };
  Kind kind;
  // The complete message for the user, when failed; the scopes the server
  // requires, for insufficient_scope.
  std::string message;

  static ForwardError unauthorized() { return {Kind::unauthorized, {}}; }
  static ForwardError insufficient_scope(std::string required) {
    return {Kind::insufficient_scope, std::move(required)};
  }
  static ForwardError failed(std::string message) { return {Kind::failed, std::move(message)}; }

  // "unauthorized (HTTP 401)", "insufficient scope (HTTP 403)", or the
  // failure's message.
  std::string text() const;
};

}  // namespace quorvel::proxy
