#include "src/registry.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/base/file_io.h"
#include "core/base/utf8.h"
#include "core/http/header_text.h"
#include "core/json/event_reader.h"
#include "src/configured_headers.h"

namespace quorvel {
namespace {

// What the next value in the document must be.
enum class Expect {
  config,
  servers,
  entry,
  url,
  oauth,
  oauth_string,
  oauth_port,
  oauth_flag,
  headers,
  header_value,
  skip,
  excess
};

// The ports a redirect listener may be given.
constexpr std::int64_t kLowestPort = 1;
constexpr std::int64_t kHighestPort = 65535;

// Reads ServersConfig straight from the document's events, so the first problem
// in document order is the one reported, with the position where it was met.
class ConfigReader : public json::EventReader {
 public:
  Status scalar(json::Scalar& value) override {
    const Expect expect = take_expectation();
    if (expect == Expect::url && value.kind == json::Scalar::Kind::string) {
      frames_.back().url = std::move(value.text);
      return Ok{};
    }
    if (expect == Expect::oauth_string && value.kind == json::Scalar::Kind::string) {
      return take_oauth_string(std::move(value.text));
    }
    if (expect == Expect::oauth_port && is_integer(value)) return take_port(value);
    if (expect == Expect::oauth_flag && value.kind == json::Scalar::Kind::boolean) {
      frames_.back().send_resource = value.boolean;
      return Ok{};
    }
    if (expect == Expect::header_value && value.kind == json::Scalar::Kind::string) {
      return take_header_value(std::move(value.text));
    }
    if (expect == Expect::skip) return Ok{};
    if (expect == Expect::excess) return fail("trailing characters");
    if (expect == Expect::oauth || is_member_value(expect) || expect == Expect::headers) {
      // A misplaced secret must not reach the terminal: the member is named,
      // the value only by its type.
      const bool may_be_secret =
          expect == Expect::oauth || expect == Expect::headers || expect == Expect::header_value ||
          (expect == Expect::oauth_string && frames_.back().oauth_member == "client_secret");
      return fail(
          in_entry("invalid type: " + (may_be_secret ? type_text(value) : found_text(value)) +
                   ", expected " + expected_text(expect) + member_shown(expect)));
    }
    return fail("invalid type: " + found_text(value) + ", expected " + expected_text(expect));
  }

  Status open(json::Container container) override {
    const bool is_object = container == json::Container::object;
    switch (take_expectation()) {
      case Expect::config:
        frames_.emplace_back(is_object ? Kind::config_object : Kind::config_array);
        return Ok{};
      case Expect::servers:
        if (!is_object) return fail("invalid type: sequence, expected a map");
        frames_.emplace_back(Kind::servers_map);
        return Ok{};
      case Expect::entry:
        frames_.emplace_back(is_object ? Kind::entry_object : Kind::entry_array);
        return Ok{};
      case Expect::skip:
        frames_.emplace_back(Kind::skip);
        return Ok{};
      case Expect::excess:
        return fail("trailing characters");
      case Expect::url:
        return fail(std::string("invalid type: ") + (is_object ? "map" : "sequence") +
                    ", expected a string");
      case Expect::oauth:
        if (!is_object) {
          return fail(in_entry("invalid type: sequence, expected " + expected_text(Expect::oauth)));
        }
        frames_.emplace_back(Kind::oauth_object);
        return Ok{};
      case Expect::headers:
        if (!is_object) {
          return fail(in_entry("invalid type: sequence, expected " +
                               expected_text(Expect::headers) + member_shown(Expect::headers)));
        }
        frames_.emplace_back(Kind::headers_object);
        return Ok{};
      case Expect::oauth_string:
      case Expect::oauth_port:
      case Expect::oauth_flag:
      case Expect::header_value: {
        const Expect expect = frames_.back().pending;
        return fail(in_entry(std::string("invalid type: ") + (is_object ? "map" : "sequence") +
                             ", expected " + expected_text(expect) + member_shown(expect)));
      }
    }
    return fail("internal error");
  }

  Status key(std::string& name) override {
    Frame& frame = frames_.back();
    switch (frame.kind) {
      case Kind::config_object:
        return name == "servers" ? name_member(frame, Expect::servers, "servers") : skip(frame);
      case Kind::entry_object:
        if (name == "url") return name_member(frame, Expect::url, "url");
        if (name == "oauth") {
          if (frame.seen_oauth) return fail(in_entry("duplicate field `oauth`"));
          frame.seen_oauth = true;
          frame.pending = Expect::oauth;
          return Ok{};
        }
        if (name == "headers") {
          if (frame.seen_headers) return fail(in_entry("duplicate field `headers`"));
          frame.seen_headers = true;
          frame.pending = Expect::headers;
          return Ok{};
        }
        return skip(frame);
      case Kind::oauth_object:
        return name_oauth_member(frame, name);
      case Kind::headers_object:
        return name_header(frame, std::move(name));
      case Kind::servers_map:
        frame.pending = Expect::entry;
        frame.key = std::move(name);
        return Ok{};
      default:
        return skip(frame);
    }
  }

  Status close(json::Container) override {
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    switch (frame.kind) {
      case Kind::config_object:
        if (!frame.seen_member) return fail("missing field `servers`");
        return Ok{};
      case Kind::config_array:
        if (frame.count == 0) {
          return fail("invalid length 0, expected struct ServersConfig with 1 element");
        }
        return Ok{};
      case Kind::entry_object: {
        if (!frame.url) return fail("missing field `url`");
        const bool fixed_authorization =
            std::any_of(frame.headers.begin(), frame.headers.end(), [](const http::Header& h) {
              return http::header_name_equals(h.name, "Authorization");
            });
        if (fixed_authorization && frame.seen_oauth) {
          return fail(in_entry("`oauth` cannot be used with an Authorization header in `headers`"));
        }
        ServerEntry entry{std::move(*frame.url), std::move(frame.oauth)};
        entry.client_metadata_url = std::move(frame.client_metadata_url);
        entry.headers = std::move(frame.headers);
        entry.redirect_port = frame.redirect_port;
        entry.send_resource = frame.send_resource;
        return store_entry(std::move(entry));
      }
      case Kind::oauth_object: {
        // An object holding only the login settings, or a client-ID metadata
        // document URL, needs no client: the login finds one as usual.
        const bool settings_only =
            !frame.client_secret && !frame.scope &&
            (frame.redirect_port || frame.named_resource || frame.client_metadata_url);
        if (!frame.oauth && !settings_only) {
          return fail(in_entry("missing field `oauth.client_id`"));
        }
        if (frame.oauth && frame.oauth->client_id.empty()) {
          return fail(in_entry("oauth.client_id is empty"));
        }
        Frame& entry = frames_.back();
        entry.redirect_port = frame.redirect_port;
        entry.send_resource = frame.send_resource;
        entry.client_metadata_url = std::move(frame.client_metadata_url);
        if (!frame.oauth) return Ok{};
        frame.oauth->client_secret = std::move(frame.client_secret);
        frame.oauth->scope = std::move(frame.scope);
        entry.oauth = std::move(frame.oauth);
        return Ok{};
      }
      case Kind::headers_object:
        frames_.back().headers = std::move(frame.headers);
        return Ok{};
      case Kind::entry_array:
        if (frame.count == 0) {
          return fail("invalid length 0, expected struct ServerEntry with 1 element");
        }
        return store_entry(ServerEntry{std::move(*frame.url)});
      default:
        return Ok{};
    }
  }

  ServersConfig take_config() { return std::move(config_); }

 private:
  enum class Kind {
    config_object,
    config_array,
    servers_map,
    entry_object,
    entry_array,
    oauth_object,
    headers_object,
    skip
  };

  struct Frame {
    explicit Frame(Kind k) : kind(k) {}
    Kind kind;
    Expect pending = Expect::skip;   // for objects: what the value after the last key must be
    std::size_t count = 0;           // for arrays: elements seen
    bool seen_member = false;        // the struct's one member has been named
    std::string key;                 // for the servers map: the id being read
    std::optional<std::string> url;  // for entries: the URL read so far
    bool seen_oauth = false;         // for entries: `oauth` has been named
    // For entries: the oauth object read; for the oauth object: its members
    // read so far (present once client_id is).
    std::optional<auth::ConfiguredClient> oauth;
    std::string oauth_member;                  // for the oauth object: the member being read
    std::optional<std::string> client_secret;  // for the oauth object
    std::optional<std::string> scope;          // for the oauth object
    // For the oauth object, then for its entry.
    std::optional<std::string> client_metadata_url;
    // For entries: what the oauth object set; for the oauth object: its
    // redirect_port and resource read so far.
    std::optional<std::uint16_t> redirect_port;
    bool send_resource = true;
    bool named_resource = false;  // for the oauth object: `resource` was named
    // For entries: the headers object read, and whether `headers` was named;
    // for the headers object: the headers read so far and the name whose
    // value comes next.
    std::vector<http::Header> headers;
    bool seen_headers = false;
    std::string header_name;
  };

  Expect take_expectation() {
    if (frames_.empty()) return Expect::config;
    Frame& frame = frames_.back();
    switch (frame.kind) {
      case Kind::config_array:
        return frame.count++ == 0 ? Expect::servers : Expect::excess;
      case Kind::entry_array:
        return frame.count++ == 0 ? Expect::url : Expect::excess;
      case Kind::skip:
        return Expect::skip;
      default:
        return frame.pending;
    }
  }

  // The struct's one member: named once, its value expected next.
  static Status name_member(Frame& frame, Expect value, std::string_view name) {
    if (frame.seen_member) return fail("duplicate field `" + std::string(name) + "`");
    frame.seen_member = true;
    frame.pending = value;
    return Ok{};
  }

  // A member of an entry's oauth object: client_id, client_secret, scope and
  // client_metadata_url are strings, redirect_port a port number and resource
  // a boolean, each named once; others are ignored.
  Status name_oauth_member(Frame& frame, const std::string& name) {
    if (name == "redirect_port" || name == "resource") {
      const bool is_port = name == "redirect_port";
      const bool seen = is_port ? frame.redirect_port.has_value() : frame.named_resource;
      if (seen) return fail(in_entry("duplicate field `oauth." + name + "`"));
      if (!is_port) frame.named_resource = true;
      frame.oauth_member = name;
      frame.pending = is_port ? Expect::oauth_port : Expect::oauth_flag;
      return Ok{};
    }
    if (name != "client_id" && name != "client_secret" && name != "scope" &&
        name != "client_metadata_url") {
      return skip(frame);
    }
    const bool seen = name == "client_id"             ? frame.oauth.has_value()
                      : name == "client_secret"       ? frame.client_secret.has_value()
                      : name == "client_metadata_url" ? frame.client_metadata_url.has_value()
                                                      : frame.scope.has_value();
    if (seen) return fail(in_entry("duplicate field `oauth." + name + "`"));
    frame.oauth_member = name;
    frame.pending = Expect::oauth_string;
    return Ok{};
  }

  Status take_oauth_string(std::string text) {
    Frame& frame = frames_.back();
    if (frame.oauth_member == "client_id") {
      frame.oauth = auth::ConfiguredClient{std::move(text)};
    } else if (frame.oauth_member == "client_secret") {
      frame.client_secret = std::move(text);
    } else if (frame.oauth_member == "client_metadata_url") {
      frame.client_metadata_url = std::move(text);
    } else {
      frame.scope = std::move(text);
    }
    return Ok{};
  }

  static bool is_integer(const json::Scalar& value) {
    return value.kind == json::Scalar::Kind::integer ||
           value.kind == json::Scalar::Kind::unsigned_integer;
  }

  // The value of a member of an oauth or headers object.
  static bool is_member_value(Expect expect) {
    return expect == Expect::oauth_string || expect == Expect::oauth_port ||
           expect == Expect::oauth_flag || expect == Expect::header_value;
  }

  Status take_port(const json::Scalar& value) {
    const bool in_range =
        value.kind == json::Scalar::Kind::integer
            ? value.integer >= kLowestPort && value.integer <= kHighestPort
            : value.unsigned_integer >= static_cast<std::uint64_t>(kLowestPort) &&
                  value.unsigned_integer <= static_cast<std::uint64_t>(kHighestPort);
    if (!in_range) {
      return fail(in_entry("invalid value: " + found_text(value) + ", expected " +
                           expected_text(Expect::oauth_port) + member_shown(Expect::oauth_port)));
    }
    frames_.back().redirect_port = static_cast<std::uint16_t>(
        value.kind == json::Scalar::Kind::integer ? static_cast<std::uint64_t>(value.integer)
                                                  : value.unsigned_integer);
    return Ok{};
  }

  // A member of an entry's headers object: a header name the registry may
  // set, named once whatever its letter case.
  Status name_header(Frame& frame, std::string name) {
    if (auto problem = header_name_problem(name)) return fail(in_entry("headers: " + *problem));
    const bool seen = std::any_of(
        frame.headers.begin(), frame.headers.end(),
        [&](const http::Header& header) { return http::header_name_equals(header.name, name); });
    if (seen) return fail(in_entry("duplicate field `headers." + name + "`"));
    frame.header_name = std::move(name);
    frame.pending = Expect::header_value;
    return Ok{};
  }

  // The value is checked as written; ${NAME} references are filled in only
  // for the server that is used (configured_headers.h).
  Status take_header_value(std::string value) {
    Frame& frame = frames_.back();
    if (auto problem = header_value_problem(value)) {
      return fail(in_entry("headers." + frame.header_name + ": " + *problem));
    }
    frame.headers.push_back({std::move(frame.header_name), std::move(value)});
    return Ok{};
  }

  // " for oauth.<member>", " for headers.<name>" or " for `headers`" while
  // such a value is read.
  std::string member_shown(Expect expect) const {
    switch (expect) {
      case Expect::oauth_string:
      case Expect::oauth_port:
      case Expect::oauth_flag:
        return " for oauth." + frames_.back().oauth_member;
      case Expect::header_value:
        return " for headers." + frames_.back().header_name;
      case Expect::headers:
        return " for `headers`";
      default:
        return {};
    }
  }

  // `message` about the entry being read, naming its server id.
  std::string in_entry(const std::string& message) const {
    for (auto frame = frames_.rbegin(); frame != frames_.rend(); ++frame) {
      if (frame->kind == Kind::servers_map) return "server `" + frame->key + "`: " + message;
    }
    return message;
  }

  static Status skip(Frame& frame) {
    frame.pending = Expect::skip;
    return Ok{};
  }

  static std::string found_text(const json::Scalar& value) {
    switch (value.kind) {
      case json::Scalar::Kind::null:
        return "null";
      case json::Scalar::Kind::boolean:
        return std::string("boolean `") + (value.boolean ? "true" : "false") + "`";
      case json::Scalar::Kind::integer:
        return "integer `" + std::to_string(value.integer) + "`";
      case json::Scalar::Kind::unsigned_integer:
        return "integer `" + std::to_string(value.unsigned_integer) + "`";
      case json::Scalar::Kind::floating:
        return "floating point `" + value.text + "`";
      case json::Scalar::Kind::string:
        return "string " + utf8::quote(value.text);
    }
    return "a value";
  }

  // found_text without the value of a number or a string.
  static std::string type_text(const json::Scalar& value) {
    switch (value.kind) {
      case json::Scalar::Kind::integer:
      case json::Scalar::Kind::unsigned_integer:
        return "integer";
      case json::Scalar::Kind::floating:
        return "floating point";
      case json::Scalar::Kind::string:
        return "string";
      default:
        return found_text(value);
    }
  }

  static std::string expected_text(Expect expect) {
    switch (expect) {
      case Expect::config:
        return "struct ServersConfig";
      case Expect::servers:
        return "a map";
      case Expect::entry:
        return "struct ServerEntry";
      case Expect::oauth:
        return "an object with a client_id";
      case Expect::oauth_string:
      case Expect::header_value:
        return "a string";
      case Expect::oauth_port:
        return "a port number from 1 to 65535";
      case Expect::oauth_flag:
        return "a boolean";
      case Expect::headers:
        return "a map of header names to strings";
      default:
        return "a string";
    }
  }

  // The entry just finished belongs to the id that the servers map named last.
  Status store_entry(ServerEntry entry) {
    config_.servers.insert_or_assign(frames_.back().key, std::move(entry));
    return Ok{};
  }

  std::vector<Frame> frames_;
  ServersConfig config_;
};

}  // namespace

Result<ServersConfig> parse_servers_config(std::string_view text) {
  ConfigReader reader;
  if (auto error = json::read_events(text, reader)) return fail(error->describe(text));
  return reader.take_config();
}

Result<RegistryFile> read_registry(const paths::Paths& paths) {
  const auto path = paths::join(paths.quorvel_dir(), "servers.json");
  RegistryFile file{std::string(), path.string()};
  auto content = read_whole_file(path);
  if (!content) return fail("cannot read " + file.shown_path + ": " + content.error());
  if (!utf8::is_valid(*content)) {
    return fail("cannot read " + file.shown_path + ": stream did not contain valid UTF-8");
  }
  file.text = std::move(*content);
  return file;
}

Result<ServerEntry> entry_in(const RegistryFile& file, const std::string& server_id) {
  auto config = parse_servers_config(file.text);
  if (!config) return fail("cannot parse " + file.shown_path + ": " + config.error());
  const auto found = config->servers.find(server_id);
  if (found == config->servers.end()) {
    return fail("unknown server id `" + server_id + "` in " + file.shown_path);
  }
  return std::move(found->second);
}

Result<ServerEntry> resolve_entry(const paths::Paths& paths, const std::string& server_id) {
  auto file = read_registry(paths);
  if (!file) return fail(file.error());
  return entry_in(*file, server_id);
}

Result<auth::ServerSettings> settings_of(const std::string& server_id, const ServerEntry& entry,
                                         const EnvironmentLookup& environment) {
  auto headers = expand_headers(server_id, entry.headers, environment);
  if (!headers) return fail(headers.error());
  return auth::ServerSettings{std::move(*headers), entry.redirect_port, entry.send_resource,
                              entry.client_metadata_url};
}

Result<std::string> resolve_url(const paths::Paths& paths, const std::string& server_id) {
  auto entry = resolve_entry(paths, server_id);
  if (!entry) return fail(entry.error());
  return std::move(entry->url);
}

}  // namespace quorvel
