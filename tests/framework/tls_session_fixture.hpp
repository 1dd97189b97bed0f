#pragma once
// Order-entry session tests against the loopback WebSocket server over wss: one test CA for
// the suite (trusted through SSL_CERT_FILE), the server, a runtime and the event list.
#include <string>

#include <gtest/gtest.h>

#include "tests/framework/pool_fixture.hpp"
#include "tests/support/pki.hpp"
#include "tests/support/temp_env.hpp"
#include "tests/support/ws_server.hpp"

namespace corvanite::pool_test {

class TlsSessionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new test_support::TempDir("corvanite-session-pki");
        pki_ = new test_support::TestPki(test_support::make_test_pki(dir_->path()));
    }
    static void TearDownTestSuite() {
        delete pki_;
        pki_ = nullptr;
        delete dir_;
        dir_ = nullptr;
    }

    // "wss://localhost:<port>" of the server.
    std::string server_url() { return "wss://localhost:" + std::to_string(server.port()); }

    static inline test_support::TempDir* dir_ = nullptr;
    static inline test_support::TestPki* pki_ = nullptr;
    test_support::ScopedEnv ca_{"SSL_CERT_FILE", pki_->ca_cert.string()};
    test_support::WsServer server{test_support::TlsFiles{pki_->server_cert.string(), pki_->server_key.string()}};
    Runtime rt;
    Events events;
};

}  // namespace corvanite::pool_test
