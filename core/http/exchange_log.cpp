#include "core/http/exchange_log.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/base/diagnostic_log.h"

namespace quorvel::http {
namespace {

using Clock = std::chrono::steady_clock;

long long elapsed_ms(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

class CountingSink : public BodySink {
 public:
  CountingSink(BodySink& inner, Clock::time_point started) : inner_(inner), started_(started) {}

  bool on_head(const ResponseHead& head) override {
    head_ms_ = elapsed_ms(started_);
    media_type_ = head.media_type();
    return inner_.on_head(head);
  }
  bool on_body(std::string_view bytes) override {
    body_bytes_ += bytes.size();
    return inner_.on_body(bytes);
  }
  void on_end(const std::optional<std::string>& body_error) override { inner_.on_end(body_error); }

  std::optional<long long> head_ms() const { return head_ms_; }
  const std::string& media_type() const { return media_type_; }
  std::uint64_t body_bytes() const { return body_bytes_; }

 private:
  BodySink& inner_;
  Clock::time_point started_;
  std::optional<long long> head_ms_;
  std::string media_type_;
  std::uint64_t body_bytes_ = 0;
};

// A failure reads "<url>: <kind>: <detail>", the URL being the request's or,
// after a redirect, its target's. The URL may carry a query the log must not
// show: the request's is named by the line already, a target's is shown as
// shown_url() shows it. A URL libcurl took holds no space, so the first ": "
// after its scheme ends it.
std::string failure_for_log(const std::string& failure, const std::string& url) {
  const std::string prefix = url + ": ";
  if (failure.compare(0, prefix.size(), prefix) == 0) return failure.substr(prefix.size());
  const auto scheme = failure.find("://");
  const auto end = failure.find(": ", scheme == std::string::npos ? 0 : scheme);
  if (end == std::string::npos) return failure;
  return "at " + diagnostic_log::shown_url(failure.substr(0, end)) + ": " + failure.substr(end + 2);
}

}  // namespace

Result<StreamEnd> stream_logged(
    const Request& request, BodySink& sink,
    const std::function<Result<StreamEnd>(const Request&, BodySink&)>& run) {
  const Clock::time_point started = Clock::now();
  CountingSink counting(sink, started);
  Result<StreamEnd> end = run(request, counting);

  std::string line = request.method + " " + diagnostic_log::shown_url(request.url);
  if (!request.log_label.empty()) line += " [" + request.log_label + "]";
  if (!end) {
    line += ": failed in " + std::to_string(elapsed_ms(started)) +
            " ms: " + failure_for_log(end.error(), request.url);
    diagnostic_log::write(line);
    return end;
  }
  line += ": " + std::to_string(end->head.status);
  if (!counting.media_type().empty()) line += " " + counting.media_type();
  if (counting.head_ms()) line += ", head in " + std::to_string(*counting.head_ms()) + " ms";
  line += ", " + std::to_string(counting.body_bytes()) + " bytes in " +
          std::to_string(elapsed_ms(started)) + " ms";
  if (end->body_error) line += ", body broke off";
  diagnostic_log::write(line);
  return end;
}

}  // namespace quorvel::http
