// A WebSocket connection's steady reads and writes allocate nothing, plain and over TLS: an
// order frame out and a venue frame in must not cost the loop thread a trip to the heap.
#include <gtest/gtest.h>

#include <cstdlib>

#include <openssl/crypto.h>
#include <string>

#include "exchange_lib/proxy/connect_ws.hpp"
#include "tests/net/alloc_count.hpp"
#include "tests/net/net_fixtures.hpp"
#include "tests/support/pki.hpp"
#include "tests/support/temp_env.hpp"
#include "tests/support/ws_server.hpp"

namespace corvanite::net::ws_alloc_test {
namespace {

namespace asio = boost::asio;

// OpenSSL's blocks of a record buffer's size, taken by the calling thread. (OpenSSL 3 also
// takes one small block per record inside SSL_read and SSL_write, which no setting avoids.)
thread_local std::size_t t_tls_buffers = 0;
constexpr std::size_t kRecordBufferSize = 4096;

void* tls_malloc(std::size_t n, const char*, int) {
    if (n >= kRecordBufferSize) ++t_tls_buffers;
    return std::malloc(n);
}
void* tls_realloc(void* p, std::size_t n, const char*, int) {
    if (n >= kRecordBufferSize) ++t_tls_buffers;
    return std::realloc(p, n);
}
void tls_free(void* p, const char*, int) { std::free(p); }
// Installed before OpenSSL allocates anything, or refused.
const bool g_tls_counted = CRYPTO_set_mem_functions(tls_malloc, tls_realloc, tls_free) == 1;

struct Allocations {
    std::size_t ours = 0;
    std::size_t tls_buffers = 0;
};

// Echoes `rounds` frames through `ws` and gives the allocations of the last `counted`. Every
// few rounds a keepalive ping and a pong go out too: a connection's pings land between its
// orders.
asio::awaitable<Allocations> echo_rounds(WsConnection& ws, int rounds, int counted) {
    const std::string frame(300, 'x');  // an order frame's size, beyond any in-place text
    Allocations before;
    constexpr Allocations kBroken{~std::size_t{0}, ~std::size_t{0}};
    for (int i = 0; i < rounds; ++i) {
        if (i == rounds - counted) before = {net_test::thread_allocations(), t_tls_buffers};
        if (auto w = co_await ws.write_text(frame); !w) co_return kBroken;
        if (i % 3 == 0) {
            if (auto p = co_await ws.ping("keepalive"); !p) co_return kBroken;
            if (auto p = co_await ws.pong(); !p) co_return kBroken;
        }
        auto r = co_await ws.read();
        if (!r || r->data != frame) co_return kBroken;
    }
    co_return Allocations{net_test::thread_allocations() - before.ours, t_tls_buffers - before.tls_buffers};
}

TEST(WsSteadyIo, ReadsAndWritesAllocateNothing) {
    ASSERT_TRUE(g_tls_counted) << "OpenSSL allocated before its allocations could be counted";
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
        const Allocations steady = net_test::run(ctx, echo_rounds(*ws, 60, 40));
        EXPECT_EQ(steady.ours, 0u);
        // The TLS layer keeps its record buffers between messages instead of freeing and
        // taking them again for each one.
        EXPECT_EQ(steady.tls_buffers, 0u);
    }
}

}  // namespace
}  // namespace corvanite::net::ws_alloc_test
