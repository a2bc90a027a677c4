#include "src/proxy/message.h"

#include "core/json/writer.h"
#include "src/proxy/forward.h"
#include "src/report.h"

namespace quorvel::proxy {
namespace {

constexpr int kBridgeErrorCode = -32000;

struct MessageFacts {
  std::optional<json::Value> id;
  bool is_initialize = false;
};

// All the bridge needs of a message: its id and whether it starts a session.
MessageFacts facts_of(const json::Value& message) {
  MessageFacts facts;
  if (!message.is_object()) return facts;
  if (const auto id = message.find("id"); id != message.end()) facts.id = *id;
  if (const auto method = message.find("method"); method != message.end()) {
    facts.is_initialize =
        method->is_string() && method->get_ref<const std::string&>() == "initialize";
  }
  return facts;
}

}  // namespace

std::optional<std::string> error_reply(const std::optional<json::Value>& id,
                                       std::string_view message) {
  if (!id || id->is_null()) return std::nullopt;
  json::Value reply = {
      {"error",
       {{"code", kBridgeErrorCode},
        {"message", std::string(kProgramPrefix) + std::string(message)}}},
      {"id", *id},
      {"jsonrpc", "2.0"},
  };
  return json::write_compact(reply);
}

void fail_request(Shared& shared, const std::optional<json::Value>& id, std::string_view message) {
  report_error(message);
  if (const auto reply = error_reply(id, message)) shared.write_line(*reply);
}

void handle_message(std::shared_ptr<Shared> shared, std::string line) {
  MessageFacts facts;
  {
    auto parsed = json::parse(line);
    if (!parsed) {
      report_error("dropping malformed message: " + parsed.error());
      return;
    }
    facts = facts_of(*parsed);
  }  // the parsed copy is not kept while the request is in flight

  auto token = shared->auth.access_token(/*interactive=*/true);
  if (!token) return fail_request(*shared, facts.id, token.error());

  auto outcome = forward(shared, line, *token, facts.is_initialize);
  if (!outcome) return;
  if (outcome->kind == ForwardError::Kind::failed) {
    return fail_request(*shared, facts.id, outcome->text());
  }

  // Naming the rejected token lets a burst of 401s for it cost one refresh.
  token = shared->auth.reauthorize(/*interactive=*/true, *token);
  if (!token) return fail_request(*shared, facts.id, token.error());
  outcome = forward(shared, line, *token, facts.is_initialize);
  if (outcome) fail_request(*shared, facts.id, outcome->text());
}

}  // namespace quorvel::proxy
