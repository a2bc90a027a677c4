// The HTTP/1.1 client every request of the program goes through.
//
// What peers see, for every request:
//  - a connection of its own: nothing is pooled or reused between requests;
//  - connecting is limited to 30 s; the whole exchange only when the request
//    sets `total_timeout` (authorization requests: 15 s; the proxy: none);
//  - redirects (300-398 with Location) are followed by our own loop, resolved
//    against the request URL, at most 4 in a row (a fifth is a transport
//    failure); after 301/302/303 a request other than GET/HEAD becomes a GET
//    without a body (unless the request says not to: then the redirect is
//    its answer); 307/308 are followed only for GET, HEAD, OPTIONS and
//    TRACE (a POST gets them as its answer); a redirected request carries no
//    Authorization header;
//  - "Accept-Encoding: gzip" unless the request sets Accept-Encoding or Range;
//    gzip and x-gzip bodies are decompressed before anyone sees them;
//  - Host (port only when not the scheme's default), our User-Agent
//    ("quorvel-bridge/<version>") unless the request sets one, "Accept: */*"
//    unless the request sets Accept, Content-Length for a body; nothing else
//    (no "Expect", no default Content-Type); the request's headers follow in
//    their order;
//  - no proxy, whatever the environment says, unless the options name one
//    (ProxySettings); only http and https URLs;
//  - TLS 1.2-1.3, the server certificate must chain to the compiled-in root
//    bundle (core/http/roots.pem), or to a root the options add to it, and
//    match the host; the system trust store
//    is never consulted; no client certificate. A root is read only when a
//    handshake needs it, once per process; later connections resume the TLS
//    session of an earlier one (a new connection, a shorter handshake).
//    OpenSSL's settings file (the system's crypto policy) is read before the
//    first https request of the process, not at start, and applies to it.
//
// Threads: a Client holds no connection and may be used from many threads at
// once, after global_init().
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/http/proxy_settings.h"
#include "core/json/value.h"

namespace quorvel::http {

class TrustStore;

// Largest body read as text or JSON: 10 MiB.
inline constexpr std::size_t kMaxTextBodyBytes = 10 * 1024 * 1024;

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;                             // sent in this order
  std::optional<std::string> body;                         // sent as is, with its Content-Length
  std::optional<std::chrono::milliseconds> total_timeout;  // whole exchange; none when empty
  // When set, the exchange is abandoned soon after it turns true (within about
  // a second, the connection closed): before the head as a failure of kind
  // "cancelled", later as a body stopped by the sink. It must outlive the
  // exchange.
  const std::atomic<bool>* cancel = nullptr;
  // Sent as `body` is, when there is no `body`: bytes the caller keeps alive
  // and unchanged until the exchange is over, so that a message of many MiB
  // is sent from where it lies rather than copied into the request.
  std::optional<std::string_view> lent_body = std::nullopt;
  // What the request is for, named in the diagnostic log's line for it (for
  // a relayed message: its method and id). Never a secret: the log shows it.
  std::string log_label = std::string();
  // When false, a 301, 302 or 303 that would turn this request into a GET
  // (it is neither GET nor HEAD) is not followed: that response is the
  // answer. For requests whose answer must come from where they were sent.
  bool redirect_to_get = true;
  // Names of headers that, like Authorization, a redirected request does not
  // carry: credentials meant for the request's own server.
  std::vector<std::string> dropped_on_redirect = {};

  // The body sent: `body`, else `lent_body`; none for a request without one.
  std::optional<std::string_view> payload() const {
    if (body) return std::string_view(*body);
    return lent_body;
  }
};

// The names of `headers`, in their order.
std::vector<std::string> names_of(const std::vector<Header>& headers);

// Status and headers of the final response (after any redirects).
struct ResponseHead {
  int status = 0;
  std::vector<Header> headers;  // as received, in order

  // Value of the first header named `name` (compared without regard to case),
  // white space trimmed; none when absent.
  std::optional<std::string> header(std::string_view name) const;

  // The Content-Type value before any ";" (untrimmed past the header's own
  // trimming); empty when there is no Content-Type.
  std::string media_type() const;
};

// Receives the final response as it arrives.
class BodySink {
 public:
  virtual ~BodySink() = default;
  // Called once, before any body. Return false to drop the response without
  // reading its body.
  virtual bool on_head(const ResponseHead& head) = 0;
  // Called with each piece of the (decompressed) body as it arrives. Return
  // false to stop reading.
  virtual bool on_body(std::string_view bytes) = 0;
  // Called once when the exchange whose head the sink was given is over, just
  // before stream() returns: `body_error` as in StreamEnd (none when the body
  // ended normally or the sink stopped it). Not called when stream() fails.
  virtual void on_end(const std::optional<std::string>& body_error) { (void)body_error; }
};

// The outcome of a streamed exchange that produced a response.
struct StreamEnd {
  ResponseHead head;
  // Set when the body broke off (connection dropped, bad encoding) after the
  // head arrived; empty when the body ended normally or the sink stopped it.
  std::optional<std::string> body_error;
};

// A response whose body was collected whole.
struct Response {
  ResponseHead head;
  // The raw body (decompressed), or why it could not be read whole (larger than
  // kMaxTextBodyBytes, or it broke off).
  Result<std::string> body = std::string();

  // The body as text with invalid UTF-8 replaced by U+FFFD.
  Result<std::string> text() const;
  // The body parsed as JSON; failures read "Failed to read JSON: <reason>".
  Result<json::Value> json() const;
};

struct ClientOptions {
  // PEM certificates trusted in addition to the compiled-in roots (never
  // instead of them): a company's own authority, or a test CA.
  std::string extra_trusted_roots_pem;
  // How servers are reached: directly unless set.
  ProxySettings proxy = ProxySettings();
};

class Client {
 public:
  // With the options of set_process_options(), else the defaults: direct
  // connections, the compiled-in roots.
  Client();
  explicit Client(ClientOptions options);

  // Sends `request` and hands the final response to `sink` as it arrives:
  // its head once, then each piece of body as it is read, nothing buffered.
  // Redirect responses are never given to the sink. A HEAD request sends no
  // body.
  //
  // A failure without an HTTP response (name resolution, connection, TLS, a
  // malformed response, too many redirects, an unusable URL or header, the
  // time-out before the head) is an error "<url>: <kind>: <detail>": the URL
  // of the request that failed (after a redirect, its target), a kind
  // ("resolve", "connect", "tls", "timeout", "protocol", "connection",
  // "too many redirects", "invalid url", "invalid request", ...) and libcurl's
  // description. A body that breaks off later ("connection", "timeout",
  // "decoding", ...) is reported the same way in StreamEnd::body_error.
  //
  // Callbacks of `sink` run on the calling thread, on_end() last; an exception
  // they throw ends the exchange and propagates.
  Result<StreamEnd> stream(const Request& request, BodySink& sink) const;

  // Sends `request` and collects the body (at most kMaxTextBodyBytes; a larger
  // one makes Response::body an error). Fails as stream() does.
  Result<Response> fetch(const Request& request) const;

 private:
  Result<StreamEnd> stream_hops(const Request& request, BodySink& sink) const;

  std::shared_ptr<const TrustStore> trust_;
  std::shared_ptr<const ProxySettings> proxy_;
};

// Makes `options` those of every Client built with Client() from now on,
// their roots read once for all of them. Call once at start, before any
// thread is started; a program that never calls it gets the defaults.
void set_process_options(ClientOptions options);

// Prepares the HTTP library for use by many threads; call once at start,
// before any thread is started.
void global_init();

}  // namespace quorvel::http
