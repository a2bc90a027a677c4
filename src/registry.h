// The server registry: servers.json in the data directory maps server ids to
// URLs. Read once per process, never written.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/paths/paths.h"
#include "src/auth/configured_client.h"

namespace quorvel {

struct ServerEntry {
  std::string url;
  // The entry's `oauth` object: a client registered beforehand, used instead
  // of registering one at login.
  std::optional<auth::ConfiguredClient> oauth = std::nullopt;
  // The entry's oauth.client_metadata_url: the URL of a client-ID metadata
  // document to use instead of the build's (empty: none for this server).
  std::optional<std::string> client_metadata_url = std::nullopt;
};

struct ServersConfig {
  std::map<std::string, ServerEntry> servers;  // a later duplicate id wins
};

// Reads a registry document. Besides the object forms, the document may be a
// one-element array holding the `servers` object and an entry a one-element
// array holding the URL. An entry object may hold an `oauth` object whose
// client_id (a non-empty string), client_secret and scope (strings) name a
// pre-registered client, and whose client_metadata_url (a string) names a
// client-ID metadata document; client_id may be left out when
// client_metadata_url is given. Its other members are ignored, and a fault in
// it starts with "server `<id>`: ". Failures read "<description> at line L
// column C".
Result<ServersConfig> parse_servers_config(std::string_view text);

// The entry registered for `server_id` in quorvel_dir()/servers.json. Fails
// with "cannot read <path>: <reason>", "cannot parse <path>: <reason>" or
// "unknown server id `<id>` in <path>".
Result<ServerEntry> resolve_entry(const paths::Paths& paths, const std::string& server_id);

// The URL of resolve_entry's entry.
Result<std::string> resolve_url(const paths::Paths& paths, const std::string& server_id);

}  // namespace quorvel
