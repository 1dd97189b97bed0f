// A WebSocket connection's steady reads and writes allocate nothing, plain and over TLS: an
// order frame out and a venue frame in must not cost the loop thread a trip to the heap.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "exchange_lib/proxy/connect_ws.hpp"
#include "tests/net/net_fixtures.hpp"
#include "tests/support/pki.hpp"
#include "tests/support/temp_env.hpp"
#include "tests/support/ws_server.hpp"

namespace {
thread_local std::size_t t_allocations = 0;
}  // namespace

// Counts the allocations of the calling thread.
void* operator new(std::size_t n) {
    ++t_allocations;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace corvanite::net::ws_alloc_test {
namespace {

namespace asio = boost::asio;

// Echoes `rounds` frames through `ws` and gives the allocations of the last `counted`.
asio::awaitable<std::size_t> echo_rounds(WsConnection& ws, int rounds, int counted) {
    const std::string frame(300, 'x');  // an order frame's size, beyond any in-place text
    std::size_t before = 0;
    for (int i = 0; i < rounds; ++i) {
        if (i == rounds - counted) before = t_allocations;
        if (auto w = co_await ws.write_text(frame); !w) co_return ~std::size_t{0};
        auto r = co_await ws.read();
        if (!r || r->data != frame) co_return ~std::size_t{0};
    }
    co_return t_allocations - before;
}

TEST(WsSteadyIo, ReadsAndWritesAllocateNothing) {
    test_support::TempDir dir("corvanite-ws-alloc");
    const auto pki = test_support::make_test_pki(dir.path());
    test_support::ScopedEnv ca("SSL_CERT_FILE", pki.ca_cert.string());
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "tls" : "plain");
        auto server = tls ? std::make_unique<test_support::WsServer>(
                                test_support::TlsFiles{pki.server_cert.string(), pki.server_key.string()})
                          : std::make_unique<test_support::WsServer>();
        server->echo();
        const std::string url =
            tls ? "wss://localhost:" + std::to_string(server->port()) + "/ws" : server->url() + "/ws";
        asio::io_context ctx;
        auto ws = net_test::run(ctx, proxy::connect_ws_with(WsRequest{url, {}}, WsConnectOptions{}));
        ASSERT_TRUE(ws) << ws.error().debug_text();
        // The first rounds size the buffers and fill the kept handler blocks.
        EXPECT_EQ(net_test::run(ctx, echo_rounds(*ws, 60, 40)), 0u);
    }
}

}  // namespace
}  // namespace corvanite::net::ws_alloc_test
