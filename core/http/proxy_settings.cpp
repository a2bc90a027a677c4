#include "core/http/proxy_settings.h"

namespace quorvel::http {

CURLcode apply_proxy(CURL* handle, const ProxySettings& settings) {
  CURLcode code = CURLE_OK;
  const auto check = [&code](CURLcode result) {
    if (code == CURLE_OK) code = result;
  };
  switch (settings.source) {
    case ProxySettings::Source::none:
      // An empty proxy switches libcurl's reading of the variables off.
      check(curl_easy_setopt(handle, CURLOPT_PROXY, ""));
      break;
    case ProxySettings::Source::url:
      check(curl_easy_setopt(handle, CURLOPT_PROXY, settings.url.c_str()));
      check(curl_easy_setopt(handle, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP)));
      // A proxy given for http sends a plain request in absolute form; https
      // always goes through a CONNECT tunnel, the TLS session being ours
      // with the server, verified as without a proxy.
      break;
    case ProxySettings::Source::environment:
      // Left unset, libcurl takes the proxy from the variables for the URL's
      // scheme (and NO_PROXY), as other command-line tools do.
      break;
  }
  if (settings.source != ProxySettings::Source::none) {
    // The proxy's answer to CONNECT is not the server's response: the head
    // parser must see only the server's.
    check(curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
  }
  if (settings.source != ProxySettings::Source::none && !settings.no_proxy.empty()) {
    check(curl_easy_setopt(handle, CURLOPT_NOPROXY, settings.no_proxy.c_str()));
  }
  return code;
}

}  // namespace quorvel::http
