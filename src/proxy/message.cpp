#include "src/proxy/message.h"

#include <exception>
#include <new>

#include "core/json/writer.h"
#include "core/platform/memory.h"
#include "src/proxy/credentials.h"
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

// The refusal of a server whose entry configures its Authorization header:
// no login can help, and the header's value is never shown.
std::string configured_header_refused(const Shared& shared) {
  return "the server refused the Authorization header configured for `" +
         shared.auth.record().server_id() + "` in servers.json (HTTP 401)";
}

// Obtains a token and forwards the line; after a 401 reauthorizes, after a
// 403 for a missing scope steps up, and tries once more. A server that asked
// for no authorization gets the line without a token until it answers 401.
void relay(const std::shared_ptr<Shared>& shared, std::string_view line, Outgoing& message) {
  const MessageFacts& facts = message.facts;
  // A request the client cancelled meanwhile gets no error either.
  const auto fail_unless_cancelled = [&](std::string_view text) {
    if (!message.cancelled()) fail_request(*shared, facts.id, text);
  };
  auto bearer = message_token(*shared);
  if (!bearer) return fail_unless_cancelled(bearer.error());
  if (message.cancelled()) return;

  auto outcome = forward(shared, line, *bearer, message);
  if (!outcome) return;
  if (outcome->kind == ForwardError::Kind::failed) return fail_unless_cancelled(outcome->text());
  if (shared->auth.record().settings().has_fixed_authorization()) {
    const bool refused = outcome->kind == ForwardError::Kind::unauthorized;
    return fail_unless_cancelled(refused ? configured_header_refused(*shared) : outcome->text());
  }

  Result<std::string> token = std::string();
  if (!*bearer) {
    // The server wants authorization after all: a login as usual, unless
    // another thread's has stored a record meanwhile.
    shared->authorization.first_contact.settle(FirstContact::Verdict::needs_login);
    token = shared->auth.access_token(/*interactive=*/true);
  } else if (outcome->kind == ForwardError::Kind::insufficient_scope) {
    token = shared->auth.step_up(/*interactive=*/true, **bearer, outcome->message,
                                 shared->authorization.step_ups);
  } else {
    // Naming the rejected token lets a burst of 401s for it cost one refresh.
    token = shared->auth.reauthorize(/*interactive=*/true, **bearer);
  }
  if (!token) return fail_unless_cancelled(token.error());
  if (message.cancelled()) return;
  outcome = forward(shared, line, *token, message);
  if (outcome) fail_unless_cancelled(outcome->text());
}

// A 2026-07-28 `notifications/cancelled`: on Streamable HTTP the client
// cancels a request by closing its exchange, so the notification closes the
// POST of params.requestId and is not sent itself.
bool is_cancellation(const MessageFacts& facts) {
  return facts.modern && !facts.id && facts.modern->method == "notifications/cancelled";
}

void cancel_request(Shared& shared, const ModernMessage& message) {
  const auto request_id = message.params.find("requestId");
  if (request_id == message.params.end()) return;
  (void)shared.modern.in_flight.cancel(*request_id);
}

// Keeps a 2026-07-28 request on the in-flight list while it is relayed.
class InFlightEntry {
 public:
  InFlightEntry(Shared& shared, Outgoing& message) : shared_(shared) {
    if (message.facts.modern && message.facts.expects_reply()) {
      message.cancel = flag_ = shared.modern.in_flight.enter(*message.facts.id);
    }
  }
  ~InFlightEntry() {
    if (flag_) shared_.modern.in_flight.leave(flag_);
  }
  InFlightEntry(const InFlightEntry&) = delete;
  InFlightEntry& operator=(const InFlightEntry&) = delete;

 private:
  Shared& shared_;
  InFlight::Flag flag_;
};

}  // namespace

void handle_message(std::shared_ptr<Shared> shared, ClientLine line) {
  // The line was checked whole but not built: only its facts are kept, so a
  // large message costs no copy of its contents here.
  auto read = read_client_message(line.text.view(), std::move(line.scan));
  if (!read) {
    report_error("dropping malformed message: " + read.error());
    return;
  }
  const MessageFacts facts = std::move(*read);
  if (is_cancellation(facts)) return cancel_request(*shared, *facts.modern);
  Outgoing message(facts);
  const InFlightEntry in_flight(*shared, message);

  // The client cannot recover from silence: even when this thread fails (out
  // of memory with a large reply in flight), a request not yet answered gets
  // its error reply.
  try {
    relay(shared, line.text.view(), message);
  } catch (const std::bad_alloc&) {
    if (message.unanswered()) fail_request(*shared, facts.id, "out of memory");
  } catch (const std::exception& error) {
    if (message.unanswered()) {
      fail_request(*shared, facts.id, std::string("internal error: ") + error.what());
    }
  }
  if (line.text.size() >= kLargeMessageBytes || message.relayed_bytes >= kLargeMessageBytes) {
    line.text.release();
    platform::memory::release_free_memory();
  }
}

}  // namespace quorvel::proxy
