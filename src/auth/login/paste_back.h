// Finishing a login by pasting: where the browser runs on another machine than
// the bridge (SSH, containers, headless servers) its redirect to our loopback
// listener cannot arrive, but the user can copy the address the browser ends
// on and paste it into the terminal running `login`. A pasted answer goes
// through the listener's own rules (callback_rules.h: the state check, error
// handling) while the listener keeps waiting; whichever delivers first wins.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "src/auth/login/callback_rules.h"

namespace quorvel::auth {

// Told once, after the browser was opened.
inline constexpr std::string_view kPastePrompt =
    "if the browser cannot reach this machine, paste the address it ends on here and press "
    "Enter";
// For a blank or unreadable line.
inline constexpr std::string_view kPasteHint =
    "paste the whole address the browser ended on (it holds code= and state=)";
// For an answer whose state is not this login's.
inline constexpr std::string_view kPasteMismatch =
    "that address belongs to another login (state mismatch); still waiting";

// The query of a pasted line, white space around it ignored: the part after
// "/callback?" of a full redirect address (any scheme and host: a browser that
// failed to connect shows the address it tried), of a bare "/callback?…"
// target, or a bare query with or without a leading '?'. None when the line
// is none of these.
std::optional<std::string> pasted_query(std::string_view line);

// Lines read from a terminal (or any file descriptor) while the listener
// waits. Reads only what is there: never blocks past the listener's pause,
// stops reading at end of input, and reports each refusal with one line on
// standard error.
class PastedRedirect : public RedirectSource {
 public:
  explicit PastedRedirect(int fd) : fd_(fd) {}
  std::optional<CallbackVerdict> wait(std::chrono::milliseconds limit,
                                      std::string_view expected_state) override;

 private:
  std::optional<CallbackVerdict> judge_line(std::string_view line, std::string_view expected_state);

  int fd_;
  bool ended_ = false;
  std::string pending_;  // bytes read after the last complete line
};

}  // namespace quorvel::auth
