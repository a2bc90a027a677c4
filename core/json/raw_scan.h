// A quick pass over a JSON document that copies nothing, for messages of which
// only a member or two are wanted: reading the events (event_reader.h) goes
// through the JSON library's parser, which holds two copies of every string
// while it reads it, and a message may be one string of many MiB.
//
// The scan is never laxer than read_events: when it answers true, read_events
// would accept the same text (one value, only JSON white space around it,
// nesting at most kMaxDepth, strings of valid UTF-8 with valid escapes, finite
// numbers). When it answers false the text is wrong, or it cannot vouch for it
// (a number it cannot tell is finite): read_events must then be asked, and
// gives the verdict and the positioned error.
#pragma once

#include <functional>
#include <string_view>

namespace quorvel::json {

// A member of the top-level object, both parts exactly as written.
struct RawMember {
  std::string_view name;   // the name with its quotes and escapes
  std::string_view value;  // the whole value, from its first byte to its last
};

// What the scan saw on its way, for callers that would otherwise walk the
// text again.
struct ScanFacts {
  // A raw CR or LF (only ever white space between tokens in a document the
  // scan accepts; a string holds them escaped). Meaningful when the scan
  // answered true.
  bool line_breaks = false;
  // The whole text is well-formed UTF-8, the verdict of utf8::is_valid, given
  // whatever the scan answered: strings' bytes are checked as the scan walks
  // them, and where it stops early the rest is checked on its own. A caller
  // that needs both verdicts walks the text once.
  bool valid_utf8 = false;
};

// True when `text` is certainly one document read_events accepts. `member` is
// called for each member of the top-level object in document order (duplicates
// included), none when the value is not an object; it may be called for a
// document that then turns out false. `facts`, when given, receives what the
// scan saw.
bool scan_raw(std::string_view text, const std::function<void(const RawMember&)>& member,
              ScanFacts* facts = nullptr);

}  // namespace quorvel::json
