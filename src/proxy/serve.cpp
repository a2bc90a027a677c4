#include "src/proxy/serve.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "core/base/utf8.h"
#include "src/proxy/detached_thread.h"
#include "src/proxy/line_reader.h"
#include "src/proxy/message.h"
#include "src/report.h"

namespace quorvel::proxy {

inline constexpr int kExitFatal = 101;

Status serve(const paths::Paths& paths, const std::string& server_id, const std::string& url) {
  auto shared =
      std::make_shared<Shared>(auth::AuthSession(paths, server_id, url), url, STDOUT_FILENO);
  LineReader input(STDIN_FILENO);
  ThreadReuse threads;
  for (;;) {
    auto line = input.next();
    if (!line) return fail("stdin read failed: " + line.error());
    if (!*line) return Ok{};
    if (utf8::is_blank(**line)) continue;
    const bool started = threads.run([handle = shared, text = std::move(**line)]() mutable {
      handle_message(std::move(handle), std::move(text));
    });
    if (!started) {
      report_error("failed to spawn thread");
      std::_Exit(kExitFatal);
    }
  }
}

}  // namespace quorvel::proxy
