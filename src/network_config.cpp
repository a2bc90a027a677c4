#include "src/network_config.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cstddef>
#include <string>
#include <utility>

#include "core/base/file_io.h"
#include "core/base/utf8.h"
#include "core/http/pem_certificates.h"
#include "core/json/reader.h"

namespace quorvel {
namespace {

// A bundle of a company's authorities is a few certificates; the system's
// whole bundle is about 200 KiB. 4 MiB leaves room and bounds the read.
constexpr std::size_t kMaxCaFileBytes = 4 * 1024 * 1024;

bool is_visible_ascii(std::string_view text) {
  for (const char c : text) {
    if (c <= ' ' || c == '\x7f' || static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

bool starts_with_http(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  if (url.size() < kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return false;
  }
  return true;
}

// "http://[user:password@]host[:port][/]": the proxy is spoken to in plain
// HTTP (a CONNECT tunnel carries https), so no other scheme, path or query.
bool is_proxy_url(std::string_view url) {
  if (!is_visible_ascii(url) || !starts_with_http(url)) return false;
  std::string_view rest = url.substr(7);
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (rest.find_first_of("/?#") != std::string_view::npos) return false;
  const auto at = rest.rfind('@');
  const std::string_view host_port = at == std::string_view::npos ? rest : rest.substr(at + 1);
  return !host_port.empty() && host_port.front() != ':';
}

bool is_host_pattern(std::string_view host) {
  return !host.empty() && is_visible_ascii(host) && host.find(',') == std::string_view::npos;
}

Result<std::string> read_ca_file(const json::Value& value) {
  constexpr std::string_view kName = "network.extra_ca_file";
  if (!value.is_string() || value.get_ref<const std::string&>().empty() ||
      value.get_ref<const std::string&>().front() != '/') {
    return fail(std::string(kName) + " must be the absolute path of a PEM file");
  }
  const std::string& path = value.get_ref<const std::string&>();
  auto content = read_regular_file(path, kMaxCaFileBytes);
  if (!content) return fail(std::string(kName) + ": cannot read " + path + ": " + content.error());
  if (!*content) {
    return fail(std::string(kName) + ": cannot read " + path + ": No such file or directory");
  }
  if (http::count_pem_certificates(**content) == 0) {
    return fail(std::string(kName) + ": no certificate in " + path);
  }
  return std::move(**content);
}

Result<http::ClientOptions> read_network(const json::Value& network) {
  if (!network.is_object()) return fail("network must be an object");
  http::ClientOptions options;
  bool from_environment = false;
  for (const auto& [name, value] : network.items()) {
    if (name == "proxy") {
      if (!value.is_string() || !is_proxy_url(value.get_ref<const std::string&>())) {
        return fail("network.proxy must be an http:// URL: http://host:port");
      }
      options.proxy.source = http::ProxySettings::Source::url;
      options.proxy.url = value.get<std::string>();
    } else if (name == "no_proxy") {
      if (!value.is_array()) return fail("network.no_proxy must be an array of host names");
      std::string joined;
      for (const json::Value& host : value) {
        if (!host.is_string() || !is_host_pattern(host.get_ref<const std::string&>())) {
          return fail("network.no_proxy must be an array of host names");
        }
        if (!joined.empty()) joined += ',';
        joined += host.get<std::string>();
      }
      options.proxy.no_proxy = std::move(joined);
    } else if (name == "proxy_from_environment") {
      if (!value.is_boolean()) return fail("network.proxy_from_environment must be true or false");
      from_environment = value.get<bool>();
    } else if (name == "extra_ca_file") {
      auto pem = read_ca_file(value);
      if (!pem) return fail(pem.error());
      options.extra_trusted_roots_pem = std::move(*pem);
    } else {
      // A misspelt setting would otherwise be silently without effect.
      return fail("network has an unknown member " + utf8::quote(name));
    }
  }
  if (from_environment) {
    if (options.proxy.source == http::ProxySettings::Source::url) {
      return fail("network.proxy and network.proxy_from_environment cannot both be set");
    }
    options.proxy.source = http::ProxySettings::Source::environment;
  }
  return options;
}

}  // namespace

Result<std::optional<http::ClientOptions>> parse_network_options(std::string_view servers_json) {
  auto document = json::parse(servers_json);
  // The registry reports a document it cannot read; it is no concern here.
  if (!document) return std::optional<http::ClientOptions>();
  const json::Value* network = json::member(*document, "network");
  if (network == nullptr) return std::optional<http::ClientOptions>();
  auto options = read_network(*network);
  if (!options) return fail(options.error());
  return std::optional(std::move(*options));
}

Status apply_network_options(std::string_view servers_json) {
  // Most registries have no such member: they cost no second parse. A name
  // can only hide the word behind a \u escape.
  if (servers_json.find("network") == std::string_view::npos &&
      servers_json.find("\\u") == std::string_view::npos) {
    return Ok{};
  }
  auto options = parse_network_options(servers_json);
  if (!options) return fail(options.error());
  if (*options) http::set_process_options(std::move(**options));
  return Ok{};
}

}  // namespace quorvel
