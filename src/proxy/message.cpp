#include "src/proxy/message.h"

#include <exception>
#include <new>

#include "core/json/writer.h"
#include "core/platform/memory.h"
#include "src/proxy/forward.h"
#include "src/proxy/message_facts.h"
#include "src/report.h"

namespace quorvel::proxy {
namespace {

constexpr int kBridgeErrorCode = -32000;

// After a message or reply this long, the memory freed is handed back to the
// system at once rather than left in this thread's pool.
constexpr std::size_t kLargeMessageBytes = 1024 * 1024;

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

namespace {

// Obtains a token and forwards the line, reauthorizing once after a 401.
void relay(const std::shared_ptr<Shared>& shared, std::string& line, Outgoing& message) {
  const MessageFacts& facts = message.facts;
  auto token = shared->auth.access_token(/*interactive=*/true);
  if (!token) return fail_request(*shared, facts.id, token.error());

  auto outcome = forward(shared, line, *token, message);
  if (!outcome) return;
  if (outcome->kind == ForwardError::Kind::failed) {
    return fail_request(*shared, facts.id, outcome->text());
  }

  // Naming the rejected token lets a burst of 401s for it cost one refresh.
  token = shared->auth.reauthorize(/*interactive=*/true, *token);
  if (!token) return fail_request(*shared, facts.id, token.error());
  outcome = forward(shared, line, *token, message);
  if (outcome) fail_request(*shared, facts.id, outcome->text());
}

}  // namespace

void handle_message(std::shared_ptr<Shared> shared, std::string line) {
  // The line is checked whole but not built: only its facts are kept, so a
  // large message costs no copy of its contents here.
  auto read = read_message(line);
  if (!read) {
    report_error("dropping malformed message: " + read.error());
    return;
  }
  const MessageFacts facts = std::move(*read);
  Outgoing message(facts);

  // The client cannot recover from silence: even when this thread fails (out
  // of memory with a large reply in flight), a request not yet answered gets
  // its error reply.
  try {
    relay(shared, line, message);
  } catch (const std::bad_alloc&) {
    if (message.unanswered()) fail_request(*shared, facts.id, "out of memory");
  } catch (const std::exception& error) {
    if (message.unanswered()) {
      fail_request(*shared, facts.id, std::string("internal error: ") + error.what());
    }
  }
  if (line.size() >= kLargeMessageBytes || message.relayed_bytes >= kLargeMessageBytes) {
    line = std::string();
    platform::memory::release_free_memory();
  }
}

}  // namespace quorvel::proxy
