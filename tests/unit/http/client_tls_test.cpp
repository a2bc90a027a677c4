// TLS: trust only in the compiled-in roots (plus a test CA when the test
// adds it), host names checked, TLS 1.2 at least.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string_view>

#include "core/http/client.h"
#include "core/http/exchange.h"
#include "core/http/roots.h"
#include "core/http/trust_store.h"
#include "tests/unit/http/test_server.h"
#include "tests/unit/http/test_sink.h"
#include "tests/unit/http/test_tls.h"

namespace quorvel::http {
namespace {

using testing::ScriptedServer;
using testing::SslContext;
using testing::TestCa;

const std::string kSecureOk = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecure";

class ClientTls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ca_ = new TestCa(); }
  static void TearDownTestSuite() {
    delete ca_;
    ca_ = nullptr;
  }

  static SslContext server_for_loopback() {
    return ca_->server_context({"localhost"}, {"127.0.0.1"});
  }
  static Client trusting_test_ca() { return Client(ClientOptions{ca_->pem()}); }

  static TestCa* ca_;
};

TestCa* ClientTls::ca_ = nullptr;

Result<Response> fetch_url(const Client& client, std::string url) {
  Request request;
  request.url = std::move(url);
  return client.fetch(request);
}

TEST_F(ClientTls, TestCaAddedByTheTestIsTrusted) {
  const SslContext tls = server_for_loopback();
  ScriptedServer server(ScriptedServer::answering({kSecureOk}), tls.get());
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    const std::string authority = host + ":" + std::to_string(server.port());
    const Result<Response> response =
        fetch_url(trusting_test_ca(), "https://" + authority + "/secure");
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(*response->body, "secure");
    ASSERT_FALSE(server.requests().empty());
    EXPECT_EQ(server.requests().back(),
              testing::head_of({"GET /secure HTTP/1.1", "Host: " + authority,
                                "User-Agent: " + std::string(user_agent()), "Accept: */*",
                                "Accept-Encoding: gzip"}));
  }
}

TEST_F(ClientTls, CompiledInRootsAloneRefuseTheTestCa) {
  const SslContext tls = server_for_loopback();
  ScriptedServer server(ScriptedServer::answering({kSecureOk}), tls.get());
  const Result<Response> response = fetch_url(Client(), server.url("/"));
  ASSERT_FALSE(response.ok());
  EXPECT_TRUE(response.error().starts_with(server.url("/") + ": tls: ")) << response.error();
  EXPECT_TRUE(server.requests().empty());
}

// Every request has a connection of its own, but after the first the
// handshake resumes the TLS session, TLS 1.2 and 1.3 alike; a session is
// never resumed under other roots than those that verified it.
TEST_F(ClientTls, FreshConnectionsResumeSessionsOfTheSameRoots) {
  // How another TLS library (macOS's libcurl: LibreSSL, which resumes no TLS
  // 1.3 session) keeps sessions is its own business.
  if (!curl_uses_our_openssl()) GTEST_SKIP() << "libcurl has a TLS library of its own";
  for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    SCOPED_TRACE(version == TLS1_2_VERSION ? "TLS 1.2" : "TLS 1.3");
    const SslContext tls = server_for_loopback();
    SSL_CTX_set_max_proto_version(tls.get(), version);
    std::atomic<int> connections{0};
    ScriptedServer server(
        [&](testing::Connection& connection, int) {
          ++connections;
          if (!connection.read_request().empty()) connection.write(kSecureOk);
        },
        tls.get());
    const Client client = trusting_test_ca();
    for (int i = 0; i < 3; ++i) {
      const Result<Response> response = fetch_url(client, server.url("/"));
      ASSERT_TRUE(response.ok()) << response.error();
    }
    EXPECT_EQ(connections.load(), 3);
    EXPECT_EQ(SSL_CTX_sess_hits(tls.get()), 2);

    // Other roots (here the same ones, read again) start from a full handshake.
    const Client other = trusting_test_ca();
    ASSERT_TRUE(fetch_url(other, server.url("/")).ok());
    EXPECT_EQ(connections.load(), 4);
    EXPECT_EQ(SSL_CTX_sess_hits(tls.get()), 2);
  }
}

// True for a libcurl that keeps every TLS 1.3 ticket and offers each once:
// curl 8.12 and later, with OpenSSL (the lean one scripts/build-curl makes is
// 8.14). Older ones keep one session per host.
bool libcurl_keeps_every_ticket() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  return info != nullptr && info->version_num >= 0x080c00 && info->ssl_version != nullptr &&
         std::string_view(info->ssl_version).starts_with("OpenSSL/");
}

// A thread's requests share one libcurl handle, which keeps the TLS context
// of its last connection for the next one set up the same. Whatever the
// thread fetched before, each request is verified with its own roots: the
// compiled-in ones alone refuse the test CA right after roots that trusted
// it, and the other way round, handed to OpenSSL as a store or as text.
TEST_F(ClientTls, EachRequestIsVerifiedWithItsOwnRootsWhateverCameBefore) {
  const SslContext tls = server_for_loopback();
  ScriptedServer server(ScriptedServer::answering({kSecureOk}), tls.get());
  const std::shared_ptr<const TrustStore> store_trusting = TrustStore::with_extra(ca_->pem());
  const std::shared_ptr<const TrustStore> text_trusting =
      TrustStore::as_text(compiled_in_roots_pem() + "\n" + ca_->pem());
  const std::shared_ptr<const TrustStore> text_refusing =
      TrustStore::as_text(compiled_in_roots_pem());
  struct Step {
    const char* name;
    const TrustStore& roots;
    bool works;
  } steps[] = {
      {"store with the test CA", *store_trusting, true},
      {"compiled-in store", *TrustStore::compiled_in(), false},
      {"store with the test CA again", *store_trusting, true},
      {"text with the test CA", *text_trusting, true},
      {"text without it", *text_refusing, false},
      {"text with the test CA again", *text_trusting, true},
      {"compiled-in store after text", *TrustStore::compiled_in(), false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    Request request;
    request.url = server.url("/");
    testing::RecordingSink sink;
    const Result<Hop> hop = exchange(request, step.roots, std::nullopt, sink);
    EXPECT_EQ(hop.ok(), step.works) << (hop.ok() ? "" : hop.error());
  }
}

// A server's ticket callback that resumes a valid ticket without sending a
// new one, and makes a full handshake of any other.
SSL_TICKET_RETURN resume_without_new_ticket(SSL*, SSL_SESSION*, const unsigned char*, size_t,
                                            SSL_TICKET_STATUS status, void*) {
  switch (status) {
    case SSL_TICKET_SUCCESS:
    case SSL_TICKET_SUCCESS_RENEW:
      return SSL_TICKET_RETURN_USE;
    case SSL_TICKET_EMPTY:
    case SSL_TICKET_NO_DECRYPT:
      return SSL_TICKET_RETURN_IGNORE_RENEW;
    default:
      return SSL_TICKET_RETURN_ABORT;
  }
}

// One fetch: 'R' when the server resumed a TLS session, 'F' for a full
// handshake ('?' when the fetch failed).
char handshake_of_a_fetch(const Client& client, const ScriptedServer& server, SSL_CTX* tls) {
  const long resumed_before = SSL_CTX_sess_hits(tls);
  const Result<Response> response = fetch_url(client, server.url("/"));
  EXPECT_TRUE(response.ok()) << response.error();
  if (!response.ok()) return '?';
  return SSL_CTX_sess_hits(tls) > resumed_before ? 'R' : 'F';
}

class ClientTls13Tickets : public ClientTls {
 protected:
  void SetUp() override {
    if (!libcurl_keeps_every_ticket())
      GTEST_SKIP() << "this libcurl keeps one TLS session per host";
  }

  // TLS 1.3 only, with fresh ticket keys; two tickets after a full handshake
  // and none after a resumed one.
  static SslContext two_tickets_after_a_full_handshake_only() {
    SslContext tls = server_for_loopback();
    SSL_CTX_set_min_proto_version(tls.get(), TLS1_3_VERSION);
    SSL_CTX_set_num_tickets(tls.get(), 2);
    SSL_CTX_set_session_ticket_cb(tls.get(), nullptr, resume_without_new_ticket, nullptr);
    return tls;
  }
};

// A TLS 1.3 ticket is good for one resumption. A server that sends two
// tickets after a full handshake and none after a resumed one lets two
// connections in three resume, when every ticket is kept (not only the
// latest) and offered once: full, resumed, resumed, full, resumed.
TEST_F(ClientTls13Tickets, EveryTicketResumesOneConnection) {
  const SslContext tls = two_tickets_after_a_full_handshake_only();
  ScriptedServer server(ScriptedServer::answering({kSecureOk}), tls.get());
  const Client client = trusting_test_ca();
  std::string handshakes;
  for (int i = 0; i < 5; ++i) handshakes += handshake_of_a_fetch(client, server, tls.get());
  EXPECT_EQ(handshakes, "FRRFR");
}

// A server restarted with new ticket keys refuses the two tickets it gave
// before. Each is offered once (a full handshake each), not again and
// again, and the other connections resume with the new server's tickets.
TEST_F(ClientTls13Tickets, RefusedTicketsAreNotOfferedAgain) {
  const Client client = trusting_test_ca();
  int port = 0;
  {
    const SslContext before = two_tickets_after_a_full_handshake_only();
    ScriptedServer server(ScriptedServer::answering({kSecureOk}), before.get());
    port = server.port();
    EXPECT_EQ(handshake_of_a_fetch(client, server, before.get()), 'F');
  }
  const SslContext after = two_tickets_after_a_full_handshake_only();
  ScriptedServer server(ScriptedServer::answering({kSecureOk}), after.get(), port);
  std::string handshakes;
  for (int i = 0; i < 5; ++i) handshakes += handshake_of_a_fetch(client, server, after.get());
  EXPECT_EQ(handshakes.front(), 'F') << handshakes;
  EXPECT_EQ(std::ranges::count(handshakes, 'R'), 3) << handshakes;
}

// Points OpenSSL's default trust store at a file for its lifetime.
class DefaultTrustStore {
 public:
  explicit DefaultTrustStore(const std::string& pem)
      : dir_(std::filesystem::temp_directory_path() /
             ("quorvel-http-test-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "ca.pem") << pem;
    setenv("SSL_CERT_FILE", (dir_ / "ca.pem").c_str(), 1);
    setenv("SSL_CERT_DIR", dir_.c_str(), 1);
  }
  ~DefaultTrustStore() {
    unsetenv("SSL_CERT_FILE");
    unsetenv("SSL_CERT_DIR");
    std::filesystem::remove_all(dir_);
  }

 private:
  std::filesystem::path dir_;
};

// True when OpenSSL's default store verifies the certificate `pem`.
bool default_store_trusts(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  X509_STORE* store = X509_STORE_new();
  X509_STORE_set_default_paths(store);
  X509_STORE_CTX* context = X509_STORE_CTX_new();
  X509_STORE_CTX_init(context, store, cert, nullptr);
  const bool trusted = X509_verify_cert(context) == 1;
  X509_STORE_CTX_free(context);
  X509_STORE_free(store);
  X509_free(cert);
  return trusted;
}

TEST_F(ClientTls, SystemTrustStoreIsNeverConsulted) {
  DefaultTrustStore system_store(ca_->pem());
  ASSERT_TRUE(default_store_trusts(ca_->pem())) << "the test CA should now be in the system store";
  const SslContext tls = server_for_loopback();
  ScriptedServer server(ScriptedServer::answering({kSecureOk}), tls.get());
  const Result<Response> response = fetch_url(Client(), server.url("/"));
  ASSERT_FALSE(response.ok());
  EXPECT_TRUE(response.error().starts_with(server.url("/") + ": tls: ")) << response.error();
}

TEST_F(ClientTls, CertificateForAnotherHostIsRefused) {
  const SslContext tls = ca_->server_context({"other.example"}, {"10.0.0.1"});
  ScriptedServer server(ScriptedServer::answering({kSecureOk}), tls.get());
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    const std::string url = "https://" + host + ":" + std::to_string(server.port()) + "/";
    const Result<Response> response = fetch_url(trusting_test_ca(), url);
    ASSERT_FALSE(response.ok());
    EXPECT_TRUE(response.error().starts_with(url + ": tls: ")) << response.error();
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ClientTls, OnlyTls12AndLaterAreSpoken) {
  struct Case {
    const char* name;
    int server_max_version;
    bool works;
  } cases[] = {{"TLS 1.1", TLS1_1_VERSION, false},
               {"TLS 1.2", TLS1_2_VERSION, true},
               {"TLS 1.3", TLS1_3_VERSION, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SslContext tls = server_for_loopback();
    // Old versions are only offered at the lowest security level.
    SSL_CTX_set_security_level(tls.get(), 0);
    SSL_CTX_set_min_proto_version(tls.get(), TLS1_VERSION);
    SSL_CTX_set_max_proto_version(tls.get(), c.server_max_version);
    ScriptedServer server(ScriptedServer::answering({kSecureOk}), tls.get());
    const Result<Response> response = fetch_url(trusting_test_ca(), server.url("/"));
    EXPECT_EQ(response.ok(), c.works) << (response.ok() ? "" : response.error());
    if (!c.works) {
      EXPECT_TRUE(response.error().starts_with(server.url("/") + ": tls: ")) << response.error();
    }
  }
}

TEST_F(ClientTls, RootsAreReadOnceWhenLibcurlSharesOurOpenSsl) {
  if (!curl_uses_our_openssl())
    GTEST_SKIP() << "libcurl has a TLS library of its own; it reads the roots as text";
  EXPECT_TRUE(TrustStore::compiled_in()->shared());
  EXPECT_TRUE(TrustStore::with_extra(ca_->pem())->shared());
  EXPECT_FALSE(TrustStore::as_text(ca_->pem())->shared());
}

// The roots handed to libcurl as text (where it runs on another TLS library)
// give the same verdicts.
TEST_F(ClientTls, RootsAsTextGiveTheSameVerdicts) {
  DefaultTrustStore system_store(ca_->pem());
  const std::string roots_and_test_ca = std::string(compiled_in_roots_pem()) + "\n" + ca_->pem();
  const SslContext loopback = server_for_loopback();
  const SslContext other_host = ca_->server_context({"other.example"}, {});
  struct Case {
    const char* name;
    SSL_CTX* server_tls;
    std::string roots;
    bool works;
  } cases[] = {
      {"test CA added", loopback.get(), roots_and_test_ca, true},
      {"compiled-in roots only", loopback.get(), std::string(compiled_in_roots_pem()), false},
      {"another host's certificate", other_host.get(), roots_and_test_ca, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(ScriptedServer::answering({kSecureOk}), c.server_tls);
    Request request;
    request.url = server.url("/");
    testing::RecordingSink sink;
    const Result<Hop> hop = exchange(request, *TrustStore::as_text(c.roots), std::nullopt, sink);
    ASSERT_EQ(hop.ok(), c.works) << (hop.ok() ? "" : hop.error());
    if (c.works) {
      EXPECT_EQ(sink.body(), "secure");
    } else {
      EXPECT_TRUE(hop.error().starts_with(server.url("/") + ": tls: ")) << hop.error();
    }
  }
}

}  // namespace
}  // namespace quorvel::http
