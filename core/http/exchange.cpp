#include "core/http/exchange.h"

#include <curl/curl.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/base/utf8.h"
#include "core/http/curl_handle.h"
#include "core/http/failure.h"
#include "core/http/gzip_decoder.h"
#include "core/http/head_parser.h"
#include "core/http/redirect.h"
#include "core/http/request_headers.h"
#include "core/http/tls_settings.h"
#include "core/http/url.h"

namespace quorvel::http {
namespace {

// Connecting (TCP and TLS handshake) may take this long: 30 s, in ms.
constexpr long kConnectTimeoutMs = 30'000;

// libcurl's receive buffer, 16 KiB unless set: a reply of 8 MiB then takes
// over 500 reads and as many waits. It is allocated for each request but only
// the bytes received touch it, so a small reply costs no more with a larger
// one. Kept under the 256 KiB from which the allocator maps a block on its
// own (core/platform/memory_malloc_trim.cpp): it then comes from the thread's pool,
// not from a mapping made and dropped at every request.
constexpr long kReceiveBufferBytes = 240 * 1024;

constexpr long kTlsVersions =
    static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3);

// What the callbacks share with the code around curl_easy_perform.
struct Transfer {
  const Request& request;
  BodySink& sink;
  HeadParser parser;
  std::optional<Request> redirect;
  // Why the response cannot be used at all (a redirect that cannot be
  // followed or taken as the answer); the exchange fails with it.
  std::optional<std::string> failure;
  // Set for a gzip or x-gzip body, the only codings decoded.
  std::unique_ptr<GzipDecoder> decoder;
  std::optional<std::string> decoding_error;
  bool head_delivered = false;
  bool stopped_by_sink = false;
  std::exception_ptr exception;  // thrown by the sink; rethrown once libcurl has returned
};

// Hands a piece of the body, as received, to the sink (decoded when it is
// gzip). Returns false to end the transfer.
bool deliver_body(Transfer& transfer, std::string_view bytes) {
  if (!transfer.decoder) return transfer.sink.on_body(bytes);
  const GzipDecoder::Outcome outcome = transfer.decoder->feed(
      bytes, [&transfer](std::string_view piece) { return transfer.sink.on_body(piece); });
  if (outcome == GzipDecoder::Outcome::failed) {
    transfer.decoding_error = transfer.decoder->error();
    return false;
  }
  return outcome == GzipDecoder::Outcome::more;
}

// Called when the head of the final response is complete. Returns false to
// end the transfer without reading the body.
bool finish_head(Transfer& transfer) {
  const ResponseHead& head = transfer.parser.head();
  if (is_redirect_status(head.status)) {
    if (std::optional<std::string> location = head.header("Location")) {
      std::optional<std::string> target = resolve_location(transfer.request.url, *location);
      if (!target) {
        // Neither a place to go nor an answer: the server meant to send us
        // elsewhere, so this response is not the reply.
        transfer.failure =
            describe_failure(transfer.request.url, "redirect",
                             "cannot resolve the Location " + utf8::quote(*location));
        return false;
      }
      transfer.redirect = redirected_request(transfer.request, head.status, std::move(*target));
      if (transfer.redirect) return false;
    }
  }
  if (is_gzip_coding(head.header("Content-Encoding").value_or(""))) {
    transfer.decoder = std::make_unique<GzipDecoder>();
  }
  transfer.head_delivered = true;
  if (!transfer.sink.on_head(head)) {
    transfer.stopped_by_sink = true;
    return false;
  }
  return true;
}

// libcurl's header callback: one line at a time, interim responses included.
// Returning anything but `size * count` ends the transfer.
size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  Transfer& transfer = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  try {
    const bool head_complete = transfer.parser.add_line(std::string_view(data, length));
    if (head_complete && !finish_head(transfer)) return 0;
    return length;
  } catch (...) {
    transfer.exception = std::current_exception();
    return 0;
  }
}

// libcurl's write callback: a piece of the decompressed body.
size_t on_body_piece(char* data, size_t size, size_t count, void* user) {
  Transfer& transfer = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  try {
    // A body always follows a head: libcurl refuses responses without one.
    if (!transfer.head_delivered) return 0;
    if (!deliver_body(transfer, std::string_view(data, length))) {
      if (!transfer.decoding_error) transfer.stopped_by_sink = true;
      return 0;
    }
    return length;
  } catch (...) {
    transfer.exception = std::current_exception();
    return 0;
  }
}

// libcurl's progress callback, installed only for a request that may be
// cancelled: non-zero ends the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const Transfer& transfer = *static_cast<const Transfer*>(user);
  return transfer.request.cancel->load() ? 1 : 0;
}

// Applies every option of one exchange; the first failure is returned.
CURLcode configure(CURL* handle, CURLU* url, const Request& request, const HeaderList& headers,
                   const TrustStore& trust, const ProxySettings& proxy,
                   std::optional<std::chrono::milliseconds> timeout, Transfer& transfer) {
  CURLcode code = CURLE_OK;
  const auto check = [&code](CURLcode result) {
    if (code == CURLE_OK) code = result;
  };

  // Threads: no signals for time-outs.
  check(curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L));

  // A connection of its own, closed afterwards, reached directly unless a
  // proxy is configured.
  check(curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L));
  check(curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L));
  check(apply_proxy(handle, proxy));
  check(curl_easy_setopt(handle, CURLOPT_CURLU, url));
  // A handle serves request after request on its thread: its cache of name
  // lookups is switched off, so that every request looks the name up afresh.
  check(curl_easy_setopt(handle, CURLOPT_DNS_CACHE_TIMEOUT, 0L));
  check(curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https"));
  check(curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
  check(curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L));
  check(curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
  check(curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs));
  if (timeout) {
    check(curl_easy_setopt(
        handle, CURLOPT_TIMEOUT_MS,
        static_cast<long>(std::max<std::chrono::milliseconds::rep>(timeout->count(), 1))));
  }

  // TLS: verified against the given roots only.
  check(curl_easy_setopt(handle, CURLOPT_SSLVERSION, kTlsVersions));
  check(curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L));
  check(curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L));
  check(trust.apply(handle));

  // The request: method, body, headers. libcurl adds Host, Accept "*/*" and
  // Content-Length, and its own Accept-Encoding and User-Agent, each unless
  // the request has one.
  if (request.method == "HEAD") {
    // libcurl then expects no body in the answer; a HEAD sends none either.
    check(curl_easy_setopt(handle, CURLOPT_NOBODY, 1L));
  } else if (const auto body = request.payload()) {
    check(curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                           static_cast<curl_off_t>(body->size())));
    // An empty view may have no data at all, and libcurl would take a null
    // pointer for "read the body from the read callback".
    check(curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body->empty() ? "" : body->data()));
    if (request.method != "POST") {
      check(curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str()));
    }
  } else if (request.method != "GET") {
    check(curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str()));
  }
  check(curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get()));
  check(curl_easy_setopt(handle, CURLOPT_USERAGENT, user_agent().data()));
  // Asks for gzip. libcurl decodes nothing: gzip and x-gzip are decoded by
  // deliver_body, every other coding reaches the sink as sent.
  check(curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "gzip"));
  check(curl_easy_setopt(handle, CURLOPT_HTTP_CONTENT_DECODING, 0L));

  // The response, as it arrives.
  check(curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kReceiveBufferBytes));
  check(curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header_line));
  check(curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer));
  check(curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body_piece));
  check(curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer));
  if (request.cancel != nullptr) {
    check(curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress));
    check(curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer));
    check(curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L));
  }
  return code;
}

bool is_method_token(std::string_view method) {
  return !method.empty() &&
         method.find_first_of(std::string_view(" \t\r\n\0", 5)) == std::string_view::npos;
}

}  // namespace

std::string_view user_agent() { return "quorvel-bridge/" QUORVEL_BRIDGE_VERSION; }

Result<Hop> exchange(const Request& request, const TrustStore& trust,
                     std::optional<std::chrono::milliseconds> timeout, BodySink& sink,
                     const ProxySettings& proxy) {
  Result<RequestUrl> url = parse_request_url(request.url);
  if (!url) return fail(describe_failure(request.url, "invalid url", url.error()));
  // Before libcurl makes its TLS context, which takes the system's policy
  // from the settings as they are then.
  if (url->https) load_tls_settings();
  if (!is_method_token(request.method)) {
    return fail(describe_failure(request.url, "invalid request",
                                 "invalid method \"" + request.method + "\""));
  }
  Result<std::vector<std::string>> lines = curl_header_lines(request);
  if (!lines) return fail(describe_failure(request.url, "invalid request", lines.error()));
  HeaderList headers;
  for (const std::string& line : *lines) {
    if (!headers.append(line)) return fail(describe_failure(request.url, "setup", "out of memory"));
  }

  LeasedHandle handle;
  if (!handle) {
    return fail(describe_failure(request.url, "setup", "cannot create a libcurl handle"));
  }
  Transfer transfer{request, sink, {}, {}, {}, {}, {}, false, false, {}};
  const CURLcode configured =
      configure(handle.get(), url->handle.get(), request, headers, trust, proxy, timeout, transfer);
  if (configured != CURLE_OK) {
    return fail(describe_failure(request.url, configured, handle.error_detail()));
  }

  const CURLcode performed = curl_easy_perform(handle.get());
  if (transfer.exception) std::rethrow_exception(transfer.exception);
  if (transfer.failure) return fail(std::move(*transfer.failure));
  if (transfer.redirect) return Hop{std::move(transfer.redirect), {}};
  const bool cancelled = request.cancel != nullptr && request.cancel->load();
  if (!transfer.head_delivered) {
    if (cancelled) {
      return fail(describe_failure(request.url, "cancelled", "the request was cancelled"));
    }
    if (performed == CURLE_OK) {
      return fail(describe_failure(request.url, "protocol", "no response head"));
    }
    return fail(describe_failure(request.url, performed, handle.error_detail()));
  }
  Hop hop{std::nullopt, StreamEnd{transfer.parser.head(), std::nullopt}};
  if (transfer.decoding_error) {
    hop.end.body_error = describe_failure(request.url, "decoding", *transfer.decoding_error);
  } else if (performed != CURLE_OK && !transfer.stopped_by_sink && !cancelled) {
    // The sink stopping the body makes libcurl report a write error: not a failure.
    hop.end.body_error = describe_failure(request.url, performed, handle.error_detail());
  } else if (performed == CURLE_OK && transfer.decoder) {
    if (auto unfinished = transfer.decoder->finish()) {
      hop.end.body_error = describe_failure(request.url, "decoding", *unfinished);
    }
  }
  return hop;
}

}  // namespace quorvel::http
