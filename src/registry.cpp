#include "src/registry.h"

#include <optional>
#include <vector>

#include "core/base/file_io.h"
#include "core/base/utf8.h"
#include "core/json/reader.h"
#include "core/json/sax_driver.h"

namespace quorvel {
namespace {

using json::Value;

// What the next value in the document must be.
enum class Expect { config, servers, entry, url, skip, excess };

// Reads ServersConfig straight from the parser's events, so the first problem
// in document order is the one reported, with the position where it was met.
class ConfigReader {
 public:
  explicit ConfigReader(const json::ReadCursor& cursor) : cursor_(cursor) {}

  bool null() { return scalar("null"); }
  bool boolean(bool v) { return scalar(std::string("boolean `") + (v ? "true" : "false") + "`"); }
  bool number_integer(Value::number_integer_t v) {
    return number("integer `" + std::to_string(v) + "`");
  }
  bool number_unsigned(Value::number_unsigned_t v) {
    return number("integer `" + std::to_string(v) + "`");
  }
  bool number_float(Value::number_float_t, const std::string& text) {
    return number("floating point `" + text + "`");
  }
  bool string(std::string& v) {
    const Expect expect = take_expectation();
    if (expect == Expect::url) {
      frames_.back().url = v;
      return true;
    }
    return accept_scalar(expect, "string " + utf8::quote(v));
  }
  bool binary(Value::binary_t&) { return scalar("bytes"); }

  bool start_object(std::size_t) { return start(/*is_object=*/true); }
  bool start_array(std::size_t) { return start(/*is_object=*/false); }
  bool key(std::string& name) {
    Frame& frame = frames_.back();
    switch (frame.kind) {
      case Kind::config_object:
        if (name == "servers") {
          if (frame.seen_member) return error("duplicate field `servers`");
          frame.seen_member = true;
          frame.pending = Expect::servers;
        } else {
          frame.pending = Expect::skip;
        }
        return true;
      case Kind::entry_object:
        if (name == "url") {
          if (frame.seen_member) return error("duplicate field `url`");
          frame.seen_member = true;
          frame.pending = Expect::url;
        } else {
          frame.pending = Expect::skip;
        }
        return true;
      case Kind::servers_map:
        frame.pending = Expect::entry;
        frame.key = name;
        return true;
      default:
        frame.pending = Expect::skip;
        return true;
    }
  }
  bool end_object() { return finish(); }
  bool end_array() { return finish(); }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::json::exception& e) {
    if (!error_) error_ = Error{json::syntax_error_description(e), position};
    return false;
  }

  struct Error {
    std::string description;
    std::size_t offset;
  };
  const std::optional<Error>& failure() const { return error_; }
  ServersConfig take_config() { return std::move(config_); }

 private:
  enum class Kind { config_object, config_array, servers_map, entry_object, entry_array, skip };

  struct Frame {
    explicit Frame(Kind k) : kind(k) {}
    Kind kind;
    Expect pending = Expect::skip;   // for objects: what the value after the last key must be
    std::size_t count = 0;           // for arrays: elements seen
    bool seen_member = false;        // the struct's one member has been named
    std::string key;                 // for the servers map: the id being read
    std::optional<std::string> url;  // for entries: the URL read so far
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

  static std::string expected_text(Expect expect) {
    switch (expect) {
      case Expect::config:
        return "struct ServersConfig";
      case Expect::servers:
        return "a map";
      case Expect::entry:
        return "struct ServerEntry";
      default:
        return "a string";
    }
  }

  bool scalar(const std::string& found) { return accept_scalar(take_expectation(), found); }

  bool number(const std::string& found) {
    error_offset_ = cursor_.number_end_offset();
    const bool accepted = scalar(found);
    error_offset_.reset();
    return accepted;
  }

  bool accept_scalar(Expect expect, const std::string& found) {
    if (expect == Expect::skip) return true;
    if (expect == Expect::excess) return error("trailing characters");
    return error("invalid type: " + found + ", expected " + expected_text(expect));
  }

  bool start(bool is_object) {
    if (++depth_ > json::kMaxDepth) return error("recursion limit exceeded");
    const Expect expect = take_expectation();
    const std::string found = is_object ? "map" : "sequence";
    switch (expect) {
      case Expect::config:
        frames_.emplace_back(is_object ? Kind::config_object : Kind::config_array);
        return true;
      case Expect::servers:
        if (!is_object) return error("invalid type: sequence, expected a map");
        frames_.emplace_back(Kind::servers_map);
        return true;
      case Expect::entry:
        frames_.emplace_back(is_object ? Kind::entry_object : Kind::entry_array);
        return true;
      case Expect::skip:
        frames_.emplace_back(Kind::skip);
        return true;
      case Expect::excess:
        return error("trailing characters");
      case Expect::url:
        return error("invalid type: " + found + ", expected a string");
    }
    return false;
  }

  bool finish() {
    --depth_;
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    switch (frame.kind) {
      case Kind::config_object:
        if (!frame.seen_member) return error("missing field `servers`");
        return true;
      case Kind::config_array:
        if (frame.count == 0)
          return error("invalid length 0, expected struct ServersConfig with 1 element");
        return true;
      case Kind::entry_object:
        if (!frame.url) return error("missing field `url`");
        return store_entry(std::move(*frame.url));
      case Kind::entry_array:
        if (frame.count == 0)
          return error("invalid length 0, expected struct ServerEntry with 1 element");
        return store_entry(std::move(*frame.url));
      default:
        return true;
    }
  }

  // The entry just finished belongs to the id that the servers map named last.
  bool store_entry(std::string url) {
    config_.servers.insert_or_assign(frames_.back().key, ServerEntry{std::move(url)});
    return true;
  }

  bool error(std::string description) {
    if (!error_) error_ = Error{std::move(description), error_offset_.value_or(cursor_.offset())};
    return false;
  }

  const json::ReadCursor& cursor_;
  std::optional<std::size_t> error_offset_;  // overrides the cursor while a number is judged
  std::vector<Frame> frames_;
  int depth_ = 0;
  ServersConfig config_;
  std::optional<Error> error_;
};

}  // namespace

Result<ServersConfig> parse_servers_config(std::string_view text) {
  json::ReadCursor cursor;
  ConfigReader reader(cursor);
  const bool parsed = json::sax_parse(text, reader, cursor);
  if (const auto& failure = reader.failure()) {
    return fail(json::describe_at(text, failure->description, failure->offset));
  }
  if (!parsed) return fail(json::describe_at(text, "invalid JSON", cursor.offset()));
  return reader.take_config();
}

Result<std::string> resolve_url(const paths::Paths& paths, const std::string& server_id) {
  const auto path = paths::join(paths.quorvel_dir(), "servers.json");
  const std::string shown = path.string();
  auto content = read_whole_file(path);
  if (!content) return fail("cannot read " + shown + ": " + content.error());
  if (!utf8::is_valid(*content)) {
    return fail("cannot read " + shown + ": stream did not contain valid UTF-8");
  }
  auto config = parse_servers_config(*content);
  if (!config) return fail("cannot parse " + shown + ": " + config.error());
  const auto found = config->servers.find(server_id);
  if (found == config->servers.end()) {
    return fail("unknown server id `" + server_id + "` in " + shown);
  }
  return found->second.url;
}

}  // namespace quorvel
