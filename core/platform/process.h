// Other processes, reduced to the two things the login needs: handing a URL to
// the user's browser, and asking whether a process id names a live process.
//
// Threads: both functions may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::platform {

// Starts the platform's way of opening `url` in the user's default browser,
// with `url` as its only argument. A `url` that is empty or starts with '-'
// (which the openers would read as an option) is not handed over: false.
// Linux: /usr/bin/xdg-open, which honours $BROWSER. True when the opener
// process was started; what it does afterwards (its exit status included) is
// not looked at. A session with neither DISPLAY nor WAYLAND_DISPLAY nor
// BROWSER set has no browser to hand the URL to: nothing is started and the
// answer is false.
// macOS: with BROWSER set, the command it names (see browser_command.h),
// started and not waited for, as xdg-open would run it. Otherwise
// /usr/bin/open, waited for: false when the session has no access to the
// desktop (an SSH login, a daemon), in which case nothing is started, and
// when open exits with a non-zero status; true when it succeeded or is still
// running after ten seconds.
//
// The opener reads nothing from our standard input (it gets /dev/null) and
// writes nothing to our standard output (its output goes to our standard
// error): while serving, those two belong to the AI client's protocol. It
// inherits the environment; one not waited for is reaped in the background so
// it never lingers as a zombie.
bool open_in_browser(std::string_view url);

// True when a process with id `pid` exists and this user may signal it (the
// meaning of `kill -0`). Ids that no process can have (0, and ids beyond the
// system's process-id type) are not alive: kill(2) would read them as "my
// process group" or "every process".
bool process_alive(std::uint32_t pid);

namespace detail {

// Starts `program` with `argument` as its only argument, as described for
// open_in_browser: stdin from /dev/null, stdout to our stderr, reaped in the
// background. False when the process could not be started, and without
// starting it when `argument` holds a control character or ill-formed UTF-8
// (anything utf8::one_line would change): the opener's output reaches the
// terminal unescaped.
bool spawn_detached(const std::string& program, const std::string& argument);

// Starts `command` (the program, then its arguments) as spawn_detached does;
// a program named without a '/' is looked for in PATH.
bool spawn_detached_command(const std::vector<std::string>& command);

// Runs `program` with `argument` as spawn_detached does, but waits for it, at
// most `limit`: true when it exited with status 0 or was still running at the
// limit (it is then reaped in the background), false when it could not be
// started or did not succeed.
bool run_opener(const std::string& program, const std::string& argument,
                std::chrono::milliseconds limit);

}  // namespace detail
}  // namespace quorvel::platform
