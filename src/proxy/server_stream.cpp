/*
 * Keeps one background connection at a time to the server's event stream, each turn of a loop
 * asking for a token, connecting and relaying. An atomic flag picks the single caller that starts
 * the thread, whose copy of the shared pointer keeps the state alive.
 */
#include "src/proxy/server_stream.h"

#include <string>
#include <thread>

#include "src/proxy/credentials.h"
#include "src/proxy/reply_sink.h"
#include "src/proxy/thread_pool.h"
#include "src/proxy/upstream_request.h"
#include "src/report.h"

namespace quorvel::proxy {

void start_server_stream_once(const std::shared_ptr<Shared>& shared) {
  if (shared->stream_started.exchange(true)) return;
  if (!spawn_detached([handle = shared]() { run_server_stream(handle); })) {
    report_error("failed to spawn thread");
  }
}

void run_server_stream(std::shared_ptr<Shared> shared) {
  int failed_connects = 0;
  for (;;) {
    // Never interactive: a background stream must not open a browser.
    auto token = stream_token(*shared);
    if (!token) return;

    ReplySink sink(*shared, ReplySink::Accept::event_stream_only, /*message=*/nullptr);
    auto exchange = http::Client().stream(stream_request(*shared, *token), sink);
    if (!exchange) {
      std::this_thread::sleep_for(shared->stream_pauses.connect_retry);
      // With a limit of 3, failures one and two lead to another attempt and the third returns.
      if (++failed_connects >= kStreamMaxConnectFailures) return;
      continue;
    }
    if (!sink.relayed()) return;
    failed_connects = 0;
    std::this_thread::sleep_for(shared->stream_pauses.reopen);
  }
}

}  // namespace quorvel::proxy
