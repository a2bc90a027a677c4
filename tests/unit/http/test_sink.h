// A BodySink that records what it is given, with hooks for tests that need to
// act while the body is arriving.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http/client.h"

namespace quorvel::http::testing {

class RecordingSink : public BodySink {
 public:
  bool on_head(const ResponseHead& head) override {
    heads.push_back(head);
    return accept_head;
  }
  bool on_body(std::string_view bytes) override {
    pieces.emplace_back(bytes);
    return on_piece ? on_piece(bytes) : true;
  }

  void on_end(const std::optional<std::string>& body_error) override { ends.push_back(body_error); }

  std::string body() const {
    std::string all;
    for (const std::string& piece : pieces) all += piece;
    return all;
  }

  bool accept_head = true;
  std::function<bool(std::string_view)> on_piece;  // the answer to each piece; true when unset
  std::vector<ResponseHead> heads;
  std::vector<std::string> pieces;
  std::vector<std::optional<std::string>> ends;  // what each on_end() was given
};

}  // namespace quorvel::http::testing
