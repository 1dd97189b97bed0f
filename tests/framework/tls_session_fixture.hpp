#pragma once
// Order-entry session tests against the loopback WebSocket server over wss: one test CA for
// the suite (trusted through SSL_CERT_FILE), the server, a runtime and the event list.
#include <cstddef>
#include <future>
#include <string>

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "exchange_lib/runtime/warm.hpp"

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

    runtime::warm::Warmers& warmers() { return runtime::warm::Warmers::of(rt.ex()); }
    // Runs the runtime's warm-ups once on one of its threads; how many ran. Only while the
    // sessions are idle: a warm-up shares its session's state without a lock.
    std::size_t warm_up() {
        std::promise<std::size_t> ran;
        boost::asio::post(rt.ex(), [&] { ran.set_value(warmers().run()); });
        return ran.get_future().get();
    }

    static inline test_support::TempDir* dir_ = nullptr;
    static inline test_support::TestPki* pki_ = nullptr;
    test_support::ScopedEnv ca_{"SSL_CERT_FILE", pki_->ca_cert.string()};
    test_support::WsServer server{test_support::TlsFiles{pki_->server_cert.string(), pki_->server_key.string()}};
    Runtime rt;
    Events events;
};

}  // namespace corvanite::pool_test
