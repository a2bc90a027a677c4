// How a request reaches its server: directly (the default, whatever the
// environment says), through a configured HTTP proxy, or through the proxy
// the usual environment variables name.
#pragma once

#include <curl/curl.h>

#include <string>

namespace quorvel::http {

struct ProxySettings {
  enum class Source {
    none,         // every server reached directly; proxy variables ignored
    url,          // through `url`: absolute-form requests for http, CONNECT for https
    environment,  // http_proxy, HTTPS_PROXY, ALL_PROXY and NO_PROXY, as libcurl reads them
  };
  Source source = Source::none;
  std::string url;  // with Source::url: "http://[user:password@]host[:port]"
  // Hosts reached directly, in libcurl's form: names separated by commas, a
  // name matching itself and its subdomains, "*" every host. Empty: none
  // (with Source::environment, NO_PROXY then decides).
  std::string no_proxy;
};

// Sets the handle's proxy options to `settings`. Every request sets them, so
// a reused handle never keeps an earlier request's route.
CURLcode apply_proxy(CURL* handle, const ProxySettings& settings);

}  // namespace quorvel::http
