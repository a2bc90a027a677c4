// A scripted loopback HTTP server for the authorization tests that answers by
// request path: each route is the complete response bytes for one path (the
// request target without its query), every other path gets 404. It records
// the exact bytes of every request, in order, through the HTTP tests' server.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tests/unit/http/test_server.h"

namespace quorvel::auth::testing {

// A complete response with a body of type `content_type`.
inline std::string http_response(int status, std::string_view body,
                                 std::string_view content_type = "application/json",
                                 std::string_view extra_headers = "") {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + std::string(content_type) +
         "\r\n" + std::string(extra_headers) + "Content-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + std::string(body);
}

class RoutedServer {
 public:
  RoutedServer()
      : routes_(std::make_shared<Routes>()),
        server_([routes = routes_](http::testing::Connection& connection, int) {
          const std::string request = connection.read_request();
          if (request.empty()) return;
          connection.write(routes->answer_for(request));
        }) {}

  // Answers requests for `path` with `response`.
  void route(const std::string& path, std::string response) {
    std::lock_guard lock(routes_->mutex);
    routes_->responses[path] = std::move(response);
  }

  // "http://127.0.0.1:<port><path>".
  std::string url(std::string_view path = "") const {
    std::string base = server_.url("/");
    base.pop_back();
    return base + std::string(path);
  }

  std::vector<std::string> requests() const { return server_.requests(); }

  // "METHOD target" of every request, in order.
  std::vector<std::string> request_lines() const {
    std::vector<std::string> lines;
    for (const std::string& request : requests()) {
      const std::string first = request.substr(0, request.find("\r\n"));
      lines.push_back(first.substr(0, first.rfind(' ')));
    }
    return lines;
  }

 private:
  struct Routes {
    std::mutex mutex;
    std::map<std::string, std::string> responses;

    std::string answer_for(const std::string& request) {
      const std::size_t start = request.find(' ') + 1;
      const std::string target = request.substr(start, request.find(' ', start) - start);
      const std::string path = target.substr(0, target.find('?'));
      std::lock_guard lock(mutex);
      const auto found = responses.find(path);
      return found != responses.end() ? found->second : http_response(404, "{}");
    }
  };

  std::shared_ptr<Routes> routes_;
  http::testing::ScriptedServer server_;
};

}  // namespace quorvel::auth::testing
