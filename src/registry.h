// The server registry: servers.json in the data directory maps server ids to
// URLs. Read once per process, never written.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/paths/paths.h"

namespace quorvel {

struct ServerEntry {
  std::string url;
};

struct ServersConfig {
  std::map<std::string, ServerEntry> servers;  // a later duplicate id wins
};

// Reads a registry document. Besides the object forms, the document may be a
// one-element array holding the `servers` object and an entry a one-element
// array holding the URL. Failures read "<description> at line L column C".
Result<ServersConfig> parse_servers_config(std::string_view text);

// The URL registered for `server_id` in quorvel_dir()/servers.json. Fails with
// "cannot read <path>: <reason>", "cannot parse <path>: <reason>" or
// "unknown server id `<id>` in <path>".
Result<std::string> resolve_url(const paths::Paths& paths, const std::string& server_id);

}  // namespace quorvel
