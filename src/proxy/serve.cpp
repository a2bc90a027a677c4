#include "src/proxy/serve.h"

#include <unistd.h>

#include <memory>

#include "core/base/utf8.h"
#include "src/proxy/line_reader.h"
#include "src/proxy/message.h"
#include "src/proxy/thread_pool.h"

namespace quorvel::proxy {

std::optional<ServeFailure> serve(const paths::Paths& paths, const std::string& server_id,
                                  const std::string& url,
                                  const std::optional<auth::ConfiguredClient>& client,
                                  const auth::ServerSettings& settings) {
  auto shared = std::make_shared<Shared>(auth::AuthSession(paths, server_id, url, client, settings),
                                         url, STDOUT_FILENO);
  LineReader input(STDIN_FILENO);
  ThreadPool threads;
  for (;;) {
    auto line = input.next();
    if (!line || !*line) {
      // The process ends at once, without waiting for replies in flight, but
      // a line already being written is finished first: the client must never
      // receive half a message.
      shared->close_output();
      if (!line) {
        return ServeFailure{ServeFailure::Kind::input, "stdin read failed: " + line.error()};
      }
      return std::nullopt;
    }
    if (utf8::is_blank((*line)->text.view())) continue;
    // A job must be copyable and a line is not: the job holds it by a pointer.
    const bool started = threads.run(
        [handle = shared, read = std::make_shared<ClientLine>(std::move(**line))]() mutable {
          handle_message(std::move(handle), std::move(*read));
        });
    if (!started) return ServeFailure{ServeFailure::Kind::thread, "failed to spawn thread"};
  }
}

}  // namespace quorvel::proxy
