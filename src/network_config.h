// The optional "network" object of servers.json: how a company network is
// reached. Without it every server is reached directly, proxy variables are
// ignored and only the compiled-in roots are trusted.
//
//   "network": {
//     "proxy": "http://proxy.example.com:3128",
//     "no_proxy": ["intranet.example.com", ".corp.example.com"],
//     "proxy_from_environment": false,
//     "extra_ca_file": "/etc/ssl/company-root.pem"
//   }
//
// Every member is optional. `proxy` is an http:// proxy used for the MCP
// server and the authorization servers alike (CONNECT for https); the
// browser's callback listener on the loopback interface is ours and never
// concerns it. `no_proxy` lists hosts reached directly (a name also covers
// its subdomains; "*" every host). `proxy_from_environment` true takes the
// proxy from http_proxy, HTTPS_PROXY, ALL_PROXY and NO_PROXY instead. The
// certificates of `extra_ca_file` (an absolute path to a PEM file) are
// trusted in addition to the compiled-in roots, never instead of them.
#pragma once

#include <optional>
#include <string_view>

#include "core/base/result.h"
#include "core/http/client.h"

namespace quorvel {

// The HTTP client options servers.json's text asks for; none when it has no
// "network" member (or is not an object document). Fails with a message
// naming the member at fault ("network.proxy must be ...",
// "network.extra_ca_file: cannot read <path>: <reason>",
// "network.extra_ca_file: no certificate in <path>").
Result<std::optional<http::ClientOptions>> parse_network_options(std::string_view servers_json);

// Makes the network options of `servers_json` (the registry's text, as read
// for the server's entry) those of every request of the process. Call once
// at start, before any thread. Without a "network" member nothing changes.
Status apply_network_options(std::string_view servers_json);

}  // namespace quorvel
