// The server registry: servers.json in the data directory maps server ids to
// URLs. Read once per process, never written.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/http/client.h"
#include "core/paths/paths.h"
#include "src/auth/login/configured_client.h"
#include "src/auth/server_settings.h"
#include "src/configured_headers.h"

namespace quorvel {

struct ServerEntry {
  std::string url;
  // The entry's `oauth` object: a client registered beforehand, used instead
  // of registering one at login.
  std::optional<auth::ConfiguredClient> oauth = std::nullopt;
  // The entry's oauth.client_metadata_url: the URL of a client-ID metadata
  // document to use instead of the build's (empty: none for this server).
  std::optional<std::string> client_metadata_url = std::nullopt;
  // The entry's `headers` in their order, values as written: their ${NAME}
  // references are filled in by expand_headers (configured_headers.h).
  std::vector<http::Header> headers = {};
  // oauth.redirect_port: the loopback port of the login's redirect.
  std::optional<std::uint16_t> redirect_port = std::nullopt;
  // oauth.resource: false leaves the `resource` parameter out of the login
  // and refresh requests.
  bool send_resource = true;
};

struct ServersConfig {
  std::map<std::string, ServerEntry> servers;  // a later duplicate id wins
};

// Reads a registry document. Besides the object forms, the document may be a
// one-element array holding the `servers` object and an entry a one-element
// array holding the URL. An entry object may hold an `oauth` object whose
// client_id (a non-empty string), client_secret and scope (strings) name a
// pre-registered client, whose client_metadata_url (a string) names a
// client-ID metadata document, and whose redirect_port (1 to 65535) and
// resource (a boolean) are login settings; an object holding only the last
// three needs no client_id. Its other members are ignored. An entry may also
// hold `headers`, an object of header names and string values (see
// configured_headers.h for what they may be); with an Authorization among
// them, `oauth` is refused. A fault in an entry's `oauth` or `headers` starts
// with "server `<id>`: ". Failures read "<description> at line L column C".
Result<ServersConfig> parse_servers_config(std::string_view text);

// quorvel_dir()/servers.json as read: its text, and the path messages name.
struct RegistryFile {
  std::string text;
  std::string shown_path;
};

// Reads quorvel_dir()/servers.json. Fails with "cannot read <path>: <reason>"
// (a file that is not UTF-8 text among them).
Result<RegistryFile> read_registry(const paths::Paths& paths);

// The entry registered for `server_id` in `file`. Fails with "cannot parse
// <path>: <reason>" or "unknown server id `<id>` in <path>".
Result<ServerEntry> entry_in(const RegistryFile& file, const std::string& server_id);

// read_registry, then entry_in.
Result<ServerEntry> resolve_entry(const paths::Paths& paths, const std::string& server_id);

// What `entry` (the entry of `server_id`) says about reaching the server, its
// headers' ${NAME} references filled in from `environment`. Fails as
// expand_headers does (configured_headers.h).
Result<auth::ServerSettings> settings_of(const std::string& server_id, const ServerEntry& entry,
                                         const EnvironmentLookup& environment);

// The URL of resolve_entry's entry.
Result<std::string> resolve_url(const paths::Paths& paths, const std::string& server_id);

}  // namespace quorvel
