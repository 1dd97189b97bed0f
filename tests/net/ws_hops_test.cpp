// A read or write on a WebSocket connection costs the event loop as many handler runs over TLS
// as over plain TCP: each extra run is a trip through the reactor (a system call) on the hot
// path from a venue frame to an order frame.
#include <algorithm>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "exchange_lib/proxy/connect_ws.hpp"
#include "tests/net/net_fixtures.hpp"
#include "tests/support/pki.hpp"
#include "tests/support/server_loop.hpp"
#include "tests/support/temp_env.hpp"

namespace corvanite::net::ws_hops_test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// A venue end driven synchronously from the test thread, writing each message as a single
// TLS record as venues do.
class SyncPeer {
public:
    explicit SyncPeer(std::shared_ptr<asio::ssl::context> tls)
        : tls_(std::move(tls)), acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        thread_ = std::thread([this] {
            try {
                tcp::socket sock(io_);
                acceptor_.accept(sock);
                sock.set_option(tcp::no_delay(true));
                if (tls_) {
                    secure_.emplace(std::move(sock), *tls_);
                    secure_->next_layer().handshake(asio::ssl::stream_base::server);
                    secure_->accept();
                } else {
                    plain_.emplace(std::move(sock));
                    plain_->accept();
                }
            } catch (const std::exception& e) {
                ADD_FAILURE() << "peer: " << e.what();
            }
        });
    }
    ~SyncPeer() {
        if (thread_.joinable()) thread_.join();
    }
    std::string url() const {
        return std::string(tls_ ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) +
               "/ws";
    }
    void accepted() { thread_.join(); }
    void write(const std::string& text) {
        if (secure_) {
            secure_->write(asio::buffer(text));
        } else {
            plain_->write(asio::buffer(text));
        }
    }
    std::string read() {
        buffer_.clear();
        if (secure_) {
            secure_->read(buffer_);
        } else {
            plain_->read(buffer_);
        }
        return beast::buffers_to_string(buffer_.data());
    }

private:
    std::shared_ptr<asio::ssl::context> tls_;
    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::thread thread_;
    std::optional<websocket::stream<tcp::socket>> plain_;
    std::optional<websocket::stream<asio::ssl::stream<tcp::socket>>> secure_;
    beast::flat_buffer buffer_;
};

// Handler runs until `done`, the loop polled as the executor's hot loop polls it.
template <class Done>
int handlers_until(asio::io_context& ctx, Done done) {
    int handlers = 0;
    for (long polls = 0; !done() && polls < 100000000; ++polls) handlers += static_cast<int>(ctx.poll_one());
    return handlers;
}

// A connection to a SyncPeer opened from a task's strand, as the executor's are, and one
// round of the hot path on it: an order frame out, then a venue frame into a waiting read.
class Link {
public:
    Link(bool tls, const test_support::TestPki& pki)
        : peer_(tls ? test_support::detail::make_server_tls(pki.server_cert.string(), pki.server_key.string())
                    : nullptr),
          strand_(asio::make_strand(ctx_.get_executor())) {
        WsConnectOptions options;
        WsRequest request{peer_.url(), {}};
        auto on_strand = [&]() -> asio::awaitable<std::optional<proxy::ConnectResult>> {
            auto connect = net_test::as_optional(proxy::connect_ws_with(request, options));
            auto r = co_await asio::co_spawn(strand_, std::move(connect), asio::use_awaitable);
            co_return r;
        };
        auto ws = *net_test::run(ctx_, on_strand());
        peer_.accepted();
        if (!ws) throw std::runtime_error(ws.error().debug_text());
        ws_.emplace(std::move(*ws));
        ctx_.restart();
    }

    struct Turns {
        int write = 0;
        int read = 0;
    };

    Turns round(const std::string& order, const std::string& ticker) {
        Turns turns;
        bool wrote = false;
        asio::co_spawn(
            strand_,
            [&]() -> asio::awaitable<void> {
                auto w = co_await ws_->write_text(order);
                EXPECT_TRUE(w);
                wrote = true;
            },
            asio::detached);
        turns.write = handlers_until(ctx_, [&] { return wrote; });
        EXPECT_EQ(peer_.read(), order);
        bool read = false;
        asio::co_spawn(
            strand_,
            [&]() -> asio::awaitable<void> {
                auto r = co_await ws_->read();
                EXPECT_TRUE(r && r->data == ticker);
                read = true;
            },
            asio::detached);
        // The read is waiting in the reactor before the venue writes.
        for (int i = 0; i < 8; ++i) ctx_.poll_one();
        peer_.write(ticker);
        turns.read = handlers_until(ctx_, [&] { return read; });
        return turns;
    }

private:
    SyncPeer peer_;
    asio::io_context ctx_;
    asio::executor_work_guard<asio::io_context::executor_type> work_{ctx_.get_executor()};
    asio::any_io_executor strand_;
    std::optional<WsConnection> ws_;
};

TEST(WsHops, TlsReadsAndWritesTakeAsManyLoopTurnsAsPlain) {
    test_support::TempDir dir("corvanite-ws-hops");
    const auto pki = test_support::make_test_pki(dir.path());
    test_support::ScopedEnv ca("SSL_CERT_FILE", pki.ca_cert.string());
    Link plain(false, pki);
    Link tls(true, pki);
    const std::string order(320, 'o');
    const std::string ticker(180, 't');
    // The fewest turns of several rounds: a loaded machine adds a turn now and then (a socket
    // not yet writable, a wake-up before the data), on either side.
    Link::Turns p{1 << 30, 1 << 30}, t{1 << 30, 1 << 30};
    for (int round = 0; round < 8; ++round) {
        const auto pr = plain.round(order, ticker);
        const auto tr = tls.round(order, ticker);
        p = {std::min(p.write, pr.write), std::min(p.read, pr.read)};
        t = {std::min(t.write, tr.write), std::min(t.read, tr.read)};
    }
    EXPECT_EQ(t.write, p.write);
    EXPECT_EQ(t.read, p.read);
}


}  // namespace
}  // namespace corvanite::net::ws_hops_test
