#include <gtest/gtest.h>

#include "tests/support/http_server.hpp"
#include "tests/support/pki.hpp"
#include "tests/support/temp_env.hpp"
#include "tests/support/ws_server.hpp"
#include "tests/support_check/clients.hpp"

namespace corvanite::test_support {
namespace {

using namespace std::chrono_literals;

// One CA for the whole suite: openssl takes a moment per key.
class Tls : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir("pki");
        pki_ = new TestPki(make_test_pki(dir_->path()));
    }
    static void TearDownTestSuite() {
        delete pki_;
        delete dir_;
    }
    static TempDir* dir_;
    static TestPki* pki_;
};
TempDir* Tls::dir_ = nullptr;
TestPki* Tls::pki_ = nullptr;

TEST_F(Tls, WssServesAClientThatChecksTheHostName) {
    for (const auto& f : {pki_->ca_cert, pki_->server_cert, pki_->server_key, pki_->wrong_host_cert, pki_->wrong_host_key})
        EXPECT_TRUE(std::filesystem::is_regular_file(f)) << f;

    WsServer server(TlsFiles{pki_->server_cert.string(), pki_->server_key.string()});
    EXPECT_EQ(server.url(), "wss://127.0.0.1:" + std::to_string(server.port()));
    server.echo();
    for (const std::string host : {"localhost", "127.0.0.1"}) {
        SCOPED_TRACE(host);
        auto ctx = check::client_tls(pki_->ca_cert.string());
        check::TlsWsClient client(ctx);
        ASSERT_FALSE(client.connect(server.port(), "/private?x=%2B", {}, host));
        ASSERT_FALSE(client.send("secret"));
        EXPECT_EQ(client.read().data, "secret");
    }
    EXPECT_EQ(server.connection(0).target, "/private?x=%2B");

    auto ctx = check::client_tls(pki_->ca_cert.string());
    check::TlsWsClient wrong_name(ctx);
    EXPECT_TRUE(wrong_name.connect(server.port(), "/", {}, "example.invalid"));
}

TEST_F(Tls, WrongHostLeafIsTrustedButFailsTheNameCheck) {
    WsServer server(TlsFiles{pki_->wrong_host_cert.string(), pki_->wrong_host_key.string()});
    auto ctx = check::client_tls(pki_->ca_cert.string());
    check::TlsWsClient client(ctx);
    EXPECT_TRUE(client.connect(server.port(), "/", {}, "localhost"));
    check::TlsWsClient matching(ctx);
    EXPECT_FALSE(matching.connect(server.port(), "/", {}, kWrongHostName));
}

TEST_F(Tls, HttpsServerAndUntrustedClientRefused) {
    HttpServer server(TlsFiles{pki_->server_cert.string(), pki_->server_key.string()});
    EXPECT_EQ(server.url(), "https://127.0.0.1:" + std::to_string(server.port()));
    server.route("GET", "/time", HttpResponse::json(200, R"({"serverTime":1})"));
    auto ctx = check::client_tls(pki_->ca_cert.string());
    check::TlsHttpClient client(server.port(), ctx, "localhost");
    ASSERT_FALSE(client.connect_error) << client.connect_error.message();
    EXPECT_EQ(client.send("GET", "/time?").body, R"({"serverTime":1})");
    ASSERT_TRUE(server.wait_for_requests(1));
    EXPECT_EQ(server.last_request().target, "/time?");

    // A client trusting another CA refuses the server.
    TempDir other;
    const auto other_pki = make_test_pki(other.path(), {"localhost"});
    auto other_ctx = check::client_tls(other_pki.ca_cert.string());
    check::TlsHttpClient untrusting(server.port(), other_ctx, "localhost");
    EXPECT_TRUE(untrusting.connect_error);
}

}  // namespace
}  // namespace corvanite::test_support
