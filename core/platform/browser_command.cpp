#include "core/platform/browser_command.h"

#include <cstddef>

namespace quorvel::platform {
namespace {

std::string_view first_command(std::string_view browser) {
  while (!browser.empty()) {
    const std::size_t end = browser.find(':');
    const std::string_view command = browser.substr(0, end);
    if (command.find_first_not_of(" \t") != std::string_view::npos) return command;
    if (end == std::string_view::npos) break;
    browser.remove_prefix(end + 1);
  }
  return {};
}

// `word` with every "%s" replaced by `url`; `replaced` tells whether any was.
std::string substitute(std::string_view word, std::string_view url, bool& replaced) {
  std::string out;
  for (std::size_t at = 0; at < word.size(); ++at) {
    if (word[at] == '%' && at + 1 < word.size() && word[at + 1] == 's') {
      out.append(url);
      replaced = true;
      ++at;
    } else {
      out.push_back(word[at]);
    }
  }
  return out;
}

}  // namespace

std::optional<std::vector<std::string>> browser_command(std::string_view browser,
                                                        std::string_view url) {
  std::string_view command = first_command(browser);
  std::vector<std::string> words;
  bool replaced = false;
  while (!command.empty()) {
    const std::size_t start = command.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    command.remove_prefix(start);
    const std::size_t end = command.find_first_of(" \t");
    words.push_back(substitute(command.substr(0, end), url, replaced));
    if (end == std::string_view::npos) break;
    command.remove_prefix(end);
  }
  if (words.empty()) return std::nullopt;
  if (!replaced) words.emplace_back(url);
  return words;
}

}  // namespace quorvel::platform
