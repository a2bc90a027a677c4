// The floor for the bridge's stdio figures: the least a stdio-to-HTTP relay
// can do on this machine. Linked statically, one thread, no checks: each line
// read from stdin is POSTed to a local http server on a fresh connection
// (HTTP/1.1, "Connection: close", a bearer token) and the answer's body, or
// the data of its events, is written back as one line. Everything is stored
// before it is forwarded. A measurement, not a program to use: it trusts the
// server to answer well-formed HTTP and knows nothing of sessions.
//
//   stdio_floor http://127.0.0.1:<port>/<path> <bearer token>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "tests/unit/support/portable_descriptors.h"

namespace {

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "stdio_floor: %s\n", what);
  std::exit(1);
}

struct Target {
  sockaddr_in address{};
  std::string authority, path;
};

Target parse_url(std::string_view url) {
  constexpr std::string_view scheme = "http://";
  if (!url.starts_with(scheme)) die("only http://<IPv4>:<port>/<path> URLs");
  url.remove_prefix(scheme.size());
  const size_t slash = url.find('/');
  Target target;
  target.authority = std::string(url.substr(0, slash));
  target.path = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
  const size_t colon = target.authority.find(':');
  if (colon == std::string::npos) die("the URL needs a port");
  const std::string host = target.authority.substr(0, colon);
  target.address.sin_family = AF_INET;
  target.address.sin_port =
      htons(static_cast<uint16_t>(std::atoi(target.authority.c_str() + colon + 1)));
  if (inet_pton(AF_INET, host.c_str(), &target.address.sin_addr) != 1)
    die("the host must be an IPv4 address");
  return target;
}

void write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n <= 0) die("write failed");
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// `text` in lower case (ASCII): header names are compared that way.
std::string lowered(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

bool header_has(std::string_view head, std::string_view name_and_value) {
  return lowered(head).find(name_and_value) != std::string::npos;
}

// Whether `answer` holds a whole HTTP answer: its head, then the body its
// length announces, or a chunked body up to its last chunk. (A server may keep
// the connection a while after the answer, whatever the request asked.)
bool complete(std::string_view answer) {
  const size_t head_end = answer.find("\r\n\r\n");
  if (head_end == std::string_view::npos) return false;
  const std::string_view head = answer.substr(0, head_end);
  const std::string_view body = answer.substr(head_end + 4);
  if (header_has(head, "transfer-encoding: chunked")) {
    return body.ends_with("\r\n0\r\n\r\n") || body == "0\r\n\r\n";
  }
  const std::string lower = lowered(head);
  const size_t length = lower.find("\r\ncontent-length: ");
  if (length == std::string::npos) return false;  // read to the end
  return body.size() >= std::strtoul(lower.c_str() + length + 18, nullptr, 10);
}

// The whole answer to one POST of `body`.
std::string exchange(const Target& target, const std::string& token, const std::string& session,
                     std::string_view body) {
  const int fd = quorvel::testing::cloexec_socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) die("socket failed");
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&target.address), sizeof target.address) !=
      0) {
    die("connect failed");
  }
  std::string head =
      "POST " + target.path + " HTTP/1.1\r\nHost: " + target.authority +
      "\r\nAuthorization: Bearer " + token +
      "\r\nContent-Type: application/json\r\nAccept: application/json, text/event-stream"
      "\r\nMCP-Protocol-Version: 2025-06-18\r\nConnection: close\r\n" +
      (session.empty() ? "" : "Mcp-Session-Id: " + session + "\r\n") +
      "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  write_all(fd, head.data(), head.size());
  write_all(fd, body.data(), body.size());
  std::string answer;
  while (!complete(answer)) {
    const size_t had = answer.size();
    answer.resize(had + (1 << 16));
    const ssize_t n = ::read(fd, answer.data() + had, 1 << 16);
    answer.resize(had + static_cast<size_t>(n > 0 ? n : 0));
    if (n <= 0) break;
  }
  ::close(fd);
  return answer;
}

// Removes the chunked transfer coding from `body`.
std::string unchunk(std::string_view body) {
  std::string out;
  for (;;) {
    const size_t line_end = body.find("\r\n");
    if (line_end == std::string_view::npos) break;
    const size_t size = std::strtoul(std::string(body.substr(0, line_end)).c_str(), nullptr, 16);
    if (size == 0) break;
    body.remove_prefix(line_end + 2);
    out.append(body.substr(0, size));
    body.remove_prefix(std::min(body.size(), size + 2));
  }
  return out;
}

// The session the server named in an answer's head, if any.
std::string session_of(std::string_view head) {
  const std::string lower = lowered(head);
  const size_t at = lower.find("\r\nmcp-session-id: ");
  if (at == std::string::npos) return {};
  const size_t start = at + 18;
  return std::string(head.substr(start, head.find("\r\n", start) - start));
}

// The lines to write for one answer: a JSON body as it is, or the data of
// each event of an event stream, each followed by a line break.
std::string reply_lines(const std::string& answer, std::string& session) {
  const size_t head_end = answer.find("\r\n\r\n");
  if (head_end == std::string::npos) return {};
  const std::string_view head(answer.data(), head_end);
  if (std::string named = session_of(head); !named.empty()) session = std::move(named);
  std::string body = answer.substr(head_end + 4);
  if (header_has(head, "transfer-encoding: chunked")) body = unchunk(body);
  if (!header_has(head, "content-type: text/event-stream"))
    return body.empty() ? body : body + "\n";
  std::string lines;
  for (size_t data = body.find("data: "); data != std::string::npos;
       data = body.find("data: ", data)) {
    const size_t end = body.find('\n', data);
    lines.append(body, data + 6, end == std::string::npos ? std::string::npos : end - data - 6);
    lines.push_back('\n');
    if (end == std::string::npos) break;
    data = end;
  }
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) die("usage: stdio_floor http://127.0.0.1:<port>/<path> <bearer token>");
  const Target target = parse_url(argv[1]);
  const std::string token = argv[2];
  std::string session;
  std::string input;
  size_t scanned = 0;
  for (;;) {
    const size_t newline = input.find('\n', scanned);
    if (newline == std::string::npos) {
      scanned = input.size();
      const size_t had = input.size();
      input.resize(had + (1 << 16));
      const ssize_t n = ::read(0, input.data() + had, 1 << 16);
      input.resize(had + static_cast<size_t>(n > 0 ? n : 0));
      if (n <= 0) return 0;
      continue;
    }
    const std::string_view line(input.data(), newline);
    // A notification is answered with 202 and no body: nothing to write.
    const std::string lines = reply_lines(exchange(target, token, session, line), session);
    write_all(1, lines.data(), lines.size());
    input.erase(0, newline + 1);
    scanned = 0;
  }
}
