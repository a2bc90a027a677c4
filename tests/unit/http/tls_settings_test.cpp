// OpenSSL's settings file, where a system keeps its crypto policy: not read at
// start, read before the first https request, and then in force for it.
//
// A program of its own (unit_http_tls_settings): the file is read once per
// process, so no other case may run https first. $OPENSSL_CONF names a file
// that defines a probe object name (seen once the file is read) and allows a
// single TLS 1.3 cipher suite that servers do not enable by default.
#include <gtest/gtest.h>
#include <openssl/objects.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/http/client.h"
#include "tests/unit/http/test_server.h"
#include "tests/unit/http/test_tls.h"

namespace quorvel::http {
namespace {

using testing::kOk;
using testing::ScriptedServer;
using testing::SslContext;
using testing::TestCa;

// A lookup by short name, which raises no OpenSSL error when the name is
// unknown (a raised error would itself load the error texts).
bool settings_read() { return OBJ_sn2nid("quorvelSettingsProbe") != NID_undef; }

class SettingsFile : public ::testing::Environment {
 public:
  void SetUp() override {
    std::signal(SIGPIPE, SIG_IGN);
    path_ = std::filesystem::temp_directory_path() /
            ("quorvel-openssl-" + std::to_string(::getpid()) + ".cnf");
    std::ofstream(path_) << "openssl_conf = quorvel_init\n"
                            "[quorvel_init]\n"
                            "oid_section = quorvel_oids\n"
                            "ssl_conf = quorvel_ssl\n"
                            "[quorvel_oids]\n"
                            "quorvelSettingsProbe = 1.3.6.1.4.1.55555.1\n"
                            "[quorvel_ssl]\n"
                            "system_default = quorvel_policy\n"
                            "[quorvel_policy]\n"
                            "Ciphersuites = TLS_AES_128_CCM_8_SHA256\n";
    ::setenv("OPENSSL_CONF", path_.c_str(), 1);
    global_init();
  }
  void TearDown() override { std::filesystem::remove(path_); }

 private:
  std::filesystem::path path_;
};

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new SettingsFile);

Result<Response> get(const Client& client, const std::string& url) {
  Request request;
  request.url = url;
  return client.fetch(request);
}

TEST(TlsSettings, ReadBeforeTheFirstHttpsRequestAndAppliedToIt) {
  EXPECT_FALSE(settings_read()) << "read at start";

  ScriptedServer plain(ScriptedServer::answering({kOk}));
  const Result<Response> over_http = get(Client(), plain.url("/"));
  ASSERT_TRUE(over_http.ok()) << over_http.error();
  EXPECT_FALSE(settings_read()) << "read for a plain http request";

  // The server's context is made before the file is read, so it keeps
  // OpenSSL's default suites, of which the policy allows none: the handshake
  // can only fail when the policy reached the client's connection.
  const TestCa ca;
  const SslContext tls = ca.server_context({"localhost"}, {"127.0.0.1"});
  ASSERT_EQ(SSL_CTX_set_min_proto_version(tls.get(), TLS1_3_VERSION), 1);
  ScriptedServer secure(ScriptedServer::answering({kOk}), tls.get());
  const Result<Response> over_https = get(Client(ClientOptions{ca.pem()}), secure.url("/"));
  EXPECT_TRUE(settings_read());
  ASSERT_FALSE(over_https.ok()) << "the policy in the settings file was not applied";
  const std::string& error = over_https.error();
  EXPECT_TRUE(error.starts_with(secure.url("/") + ": tls: ")) << error;
  // A failure still reads as words, not as OpenSSL's error numbers alone.
  EXPECT_NE(error.find("handshake failure"), std::string::npos) << error;
  EXPECT_EQ(error.find("reason("), std::string::npos) << error;
}

}  // namespace
}  // namespace quorvel::http
