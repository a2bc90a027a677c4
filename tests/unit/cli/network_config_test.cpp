#include "src/network_config.h"

#include <gtest/gtest.h>

#include "core/http/roots.h"
#include "tests/unit/support/scratch_dir.h"

namespace quorvel {
namespace {

using Source = http::ProxySettings::Source;

std::string with_network(const std::string& network) {
  return R"({"servers":{"demo":{"url":"http://a"}},"network":)" + network + "}";
}

TEST(NetworkConfig, AbsentMeansNoChange) {
  for (const char* text : {R"({"servers":{}})", R"([{"demo":["http://a"]}])",
                           R"({"servers":{"network":{"url":"http://a"}}})", "not json"}) {
    auto options = parse_network_options(text);
    ASSERT_TRUE(options) << text << ": " << options.error();
    EXPECT_FALSE(*options) << text;
  }
}

TEST(NetworkConfig, ProxySettings) {
  struct {
    std::string network;
    Source source;
    std::string url;
    std::string no_proxy;
  } cases[] = {
      {R"({})", Source::none, "", ""},
      {R"({"proxy":"http://proxy.example.com:3128"})", Source::url, "http://proxy.example.com:3128",
       ""},
      {R"({"proxy":"HTTP://user:pa%40ss@10.0.0.1:8080/"})", Source::url,
       "HTTP://user:pa%40ss@10.0.0.1:8080/", ""},
      {R"({"proxy":"http://[::1]:3128","no_proxy":["localhost",".corp.example.com","10.0.0.0/8"]})",
       Source::url, "http://[::1]:3128", "localhost,.corp.example.com,10.0.0.0/8"},
      {R"({"proxy_from_environment":true,"no_proxy":["*"]})", Source::environment, "", "*"},
      {R"({"proxy_from_environment":false})", Source::none, "", ""},
  };
  for (const auto& c : cases) {
    auto options = parse_network_options(with_network(c.network));
    ASSERT_TRUE(options) << c.network << ": " << options.error();
    ASSERT_TRUE(*options) << c.network;
    EXPECT_EQ((*options)->proxy.source, c.source) << c.network;
    EXPECT_EQ((*options)->proxy.url, c.url) << c.network;
    EXPECT_EQ((*options)->proxy.no_proxy, c.no_proxy) << c.network;
    EXPECT_EQ((*options)->extra_trusted_roots_pem, "") << c.network;
  }
}

TEST(NetworkConfig, FaultsNameTheSetting) {
  const std::string proxy_form = "network.proxy must be an http:// URL: http://host:port";
  const std::string hosts_form = "network.no_proxy must be an array of host names";
  struct {
    std::string network;
    std::string message;
  } cases[] = {
      {R"("http://proxy:3128")", "network must be an object"},
      {R"({"proxy":"https://proxy:3128"})", proxy_form},
      {R"({"proxy":"socks5h://proxy:1080"})", proxy_form},
      {R"({"proxy":"proxy:3128"})", proxy_form},
      {R"({"proxy":"http://"})", proxy_form},
      {R"({"proxy":"http://:3128"})", proxy_form},
      {R"({"proxy":"http://user@"})", proxy_form},
      {R"({"proxy":"http://proxy:3128/path"})", proxy_form},
      {R"({"proxy":"http://proxy:3128?x"})", proxy_form},
      {R"({"proxy":"http://pro xy:3128"})", proxy_form},
      {R"({"proxy":"http://proxy\n:3128"})", proxy_form},
      {R"({"proxy":3128})", proxy_form},
      {R"({"proxy":""})", proxy_form},
      {R"({"no_proxy":"localhost"})", hosts_form},
      {R"({"no_proxy":[""]})", hosts_form},
      {R"({"no_proxy":["a,b"]})", hosts_form},
      {R"({"no_proxy":["a b"]})", hosts_form},
      {R"({"no_proxy":[1]})", hosts_form},
      {R"({"proxy_from_environment":"true"})",
       "network.proxy_from_environment must be true or false"},
      {R"({"proxy":"http://p:1","proxy_from_environment":true})",
       "network.proxy and network.proxy_from_environment cannot both be set"},
      {R"({"extra_ca_file":"relative.pem"})",
       "network.extra_ca_file must be the absolute path of a PEM file"},
      {R"({"extra_ca_file":""})", "network.extra_ca_file must be the absolute path of a PEM file"},
      {R"({"extra_ca_file":["/a.pem"]})",
       "network.extra_ca_file must be the absolute path of a PEM file"},
      {R"({"Proxy":"http://p:1"})", "network has an unknown member \"Proxy\""},
  };
  for (const auto& c : cases) {
    auto options = parse_network_options(with_network(c.network));
    ASSERT_FALSE(options) << c.network;
    EXPECT_EQ(options.error(), c.message) << c.network;
  }
}

TEST(NetworkConfig, ExtraCaFileMustHoldACertificate) {
  testing::ScratchDir dir;
  const std::string roots = http::compiled_in_roots_pem();
  const std::string first_root =
      roots.substr(0, roots.find("-----END CERTIFICATE-----") + 25) + "\n";
  struct {
    const char* name;
    std::string content;
    std::string error;  // empty: accepted
  } cases[] = {
      {"one.pem", first_root, ""},
      {"bundle.pem", "# a comment line\n" + roots, ""},
      {"empty.pem", "", "no certificate in "},
      {"text.pem", "not a certificate\n", "no certificate in "},
      {"cut.pem", first_root.substr(0, first_root.size() / 2), "no certificate in "},
      {"broken.pem",
       "-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n" + first_root,
       "no certificate in "},
  };
  for (const auto& c : cases) {
    const auto path = dir.path() / c.name;
    testing::write_file(path, c.content);
    auto options =
        parse_network_options(with_network(R"({"extra_ca_file":")" + path.string() + "\"}"));
    if (c.error.empty()) {
      ASSERT_TRUE(options) << c.name << ": " << options.error();
      EXPECT_EQ((*options)->extra_trusted_roots_pem, c.content) << c.name;
      EXPECT_EQ((*options)->proxy.source, Source::none);
    } else {
      ASSERT_FALSE(options) << c.name;
      EXPECT_EQ(options.error(), "network.extra_ca_file: " + c.error + path.string()) << c.name;
    }
  }
  auto missing = parse_network_options(
      with_network(R"({"extra_ca_file":")" + (dir.path() / "missing.pem").string() + "\"}"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "network.extra_ca_file: cannot read " +
                                 (dir.path() / "missing.pem").string() +
                                 ": No such file or directory");
  auto directory =
      parse_network_options(with_network(R"({"extra_ca_file":")" + dir.path().string() + "\"}"));
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error(),
            "network.extra_ca_file: cannot read " + dir.path().string() + ": not a regular file");
}

}  // namespace
}  // namespace quorvel
