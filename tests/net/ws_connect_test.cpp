// Opening WebSocket connections: directly, through tinyproxy's CONNECT tunnel, and against
// scripted fake proxies for every way a tunnel can fail.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <filesystem>

#include <chrono>

#include "exchange_lib/log/log.hpp"
#include "exchange_lib/proxy/connect_ws.hpp"
#include "exchange_lib/proxy/proxy.hpp"
#include "exchange_lib/runtime/timer.hpp"
#include "tests/net/net_fixtures.hpp"
#include "tests/support/pki.hpp"
#include "tests/support/temp_env.hpp"
#include "tests/support/ws_server.hpp"

namespace corvanite {
namespace {

namespace asio = boost::asio;
using net::WsError;
using net_test::FakeProxy;
using net_test::run;
using test_support::ScopedEnv;
using test_support::WsServer;

constexpr std::string_view kEstablished = "HTTP/1.1 200 Connection established\r\n\r\n";

class WsConnectTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new test_support::TempDir("corvanite-ws-pki");
        pki_ = new test_support::TestPki(test_support::make_test_pki(dir_->path()));
    }
    static void TearDownTestSuite() {
        delete pki_;
        delete dir_;
    }
    static test_support::TlsFiles good_cert() { return {pki_->server_cert.string(), pki_->server_key.string()}; }
    static test_support::TlsFiles wrong_cert() { return {pki_->wrong_host_cert.string(), pki_->wrong_host_key.string()}; }

    proxy::ConnectResult connect(std::string url, std::optional<std::string> proxy = std::nullopt,
                                 std::chrono::milliseconds deadline = net::kConnectDeadline,
                                 std::vector<net::Header> headers = {}) {
        net::WsConnectOptions options;
        options.proxy = std::move(proxy);
        options.deadline = deadline;
        return run(ctx_, proxy::connect_ws_with(net::WsRequest{std::move(url), std::move(headers)}, options));
    }

    // Sends one text frame and reads the echo.
    std::string echo(net::WsConnection& ws, std::string text) {
        return run(ctx_, [](net::WsConnection& c, std::string t) -> asio::awaitable<std::string> {
            if (auto w = co_await c.write_text(t); !w) co_return "write failed: " + w.error().message;
            auto r = co_await c.read();
            if (!r) co_return "read failed: " + r.error().message;
            co_return std::string(r->data);
        }(ws, std::move(text)));
    }

    static bool tunnels_through_the_configured_proxy();

    static std::string wss_localhost(const WsServer& s, std::string_view path = "/ws") {
        return "wss://localhost:" + std::to_string(s.port()) + std::string(path);
    }

    ScopedEnv ca_{"SSL_CERT_FILE", pki_->ca_cert.string()};
    asio::io_context ctx_;
    static inline test_support::TempDir* dir_ = nullptr;
    static inline test_support::TestPki* pki_ = nullptr;
};

// TCP_NODELAY of this process's socket connected to `port` on the loopback; nullopt if none.
std::optional<bool> nodelay_of_socket_to(unsigned short port) {
    for (const auto& fd_entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(fd_entry.path().filename().string());
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.sin_family != AF_INET) continue;
        if (ntohs(peer.sin_port) != port) continue;
        int on = 0;
        socklen_t on_len = sizeof on;
        if (::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &on_len) != 0) continue;
        return on != 0;
    }
    return std::nullopt;
}

TEST_F(WsConnectTest, DirectPlainConnection) {
    WsServer server;
    server.echo();
    auto ws = connect(server.url() + "/stream?streams=btcusdt@bookTicker&x=%2B", std::nullopt, net::kConnectDeadline,
                      {{"X-Demo", "1"}});
    ASSERT_TRUE(ws) << ws.error().debug_text();
    EXPECT_FALSE(ws->is_tls());
    EXPECT_EQ(ws->handshake_status(), 101);
    EXPECT_EQ(echo(*ws, "hello"), "hello");
    const auto seen = server.connection(0);
    EXPECT_EQ(seen.target, "/stream?streams=btcusdt@bookTicker&x=%2B");
    EXPECT_EQ(seen.headers.value("X-Demo"), "1");
    EXPECT_FALSE(seen.headers.has("User-Agent"));
    EXPECT_EQ(seen.headers.value("Host"), "127.0.0.1:" + std::to_string(server.port()));
}

// Order frames go out the moment they are written: a frame sent right after another must not
// wait for the venue's acknowledgement of the first.
TEST_F(WsConnectTest, VenueSocketsSendWithoutDelay) {
    WsServer plain;
    plain.echo();
    WsServer secured(good_cert());
    secured.echo();
    for (const std::string& url : {plain.url(), wss_localhost(secured)}) {
        auto ws = connect(url);
        ASSERT_TRUE(ws) << url << ": " << ws.error().debug_text();
        const auto port = static_cast<unsigned short>(url == plain.url() ? plain.port() : secured.port());
        EXPECT_EQ(nodelay_of_socket_to(port), std::optional<bool>(true)) << url;
    }
}

TEST_F(WsConnectTest, ControlFramesAndPeerClose) {
    WsServer server;
    auto ws = connect(server.url());
    ASSERT_TRUE(ws) << ws.error().debug_text();
    std::vector<std::string> pings;
    ws->on_control([&](net::WsControl kind, std::string_view payload) {
        if (kind == net::WsControl::Ping) pings.emplace_back(payload);
    });
    ASSERT_TRUE(server.wait_for_connections(1));
    server.ping(0, "p1");
    server.send_text(0, "data");
    auto first = run(ctx_, ws->read());
    ASSERT_TRUE(first) << first.error().debug_text();
    EXPECT_EQ(first->data, "data");
    EXPECT_FALSE(first->binary);
    EXPECT_TRUE(server.wait_for_pongs(0, 1));  // answered by the connection itself
    server.close(0, 4000, "bye");
    auto end = run(ctx_, ws->read());
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error().kind, WsError::Kind::Closed);
    EXPECT_EQ(end.error().close_code, 4000);
    EXPECT_EQ(pings, std::vector<std::string>{"p1"});
}

TEST_F(WsConnectTest, DirectTlsChecksTheCertificate) {
    WsServer good(good_cert());
    good.echo();
    for (const std::string& url : {wss_localhost(good), good.url() + "/ws"}) {
        SCOPED_TRACE(url);
        auto ws = connect(url);
        ASSERT_TRUE(ws) << ws.error().debug_text();
        EXPECT_TRUE(ws->is_tls());
        EXPECT_EQ(echo(*ws, "secure"), "secure");
    }

    WsServer wrong(wrong_cert());
    auto bad = connect(wss_localhost(wrong));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, WsError::Kind::Tls);
    EXPECT_EQ(bad.error().message.rfind("tls connect: ", 0), 0u) << bad.error().message;

    // Without the test authority nothing vouches for the server.
    ScopedEnv no_ca("SSL_CERT_FILE", (dir_->path() / "absent.pem").string());
    auto untrusted = connect(wss_localhost(good));
    ASSERT_FALSE(untrusted);
    EXPECT_EQ(untrusted.error().message.rfind("tls connect: ", 0), 0u) << untrusted.error().message;
}

// Frames of every kind and both closing hand-shakes over TLS, where closing also ends the
// TLS session before the TCP connection.
// Readers parse a message where it lies, looking past its end: every message, whatever the
// sizes before it, comes with spare room after it and intact.
TEST_F(WsConnectTest, MessagesComeWithSpareRoomAfterThem) {
    WsServer server;
    auto ws = connect(server.url());
    ASSERT_TRUE(ws) << ws.error().debug_text();
    ASSERT_TRUE(server.wait_for_connections(1));
    for (const std::size_t size : {std::size_t{1}, std::size_t{4000}, std::size_t{4090}, std::size_t{10},
                                   std::size_t{70000}, std::size_t{4096}}) {
        SCOPED_TRACE(size);
        std::string text(size, 'a');
        text.back() = 'z';
        server.send_text(0, text);
        auto got = run(ctx_, ws->read());
        ASSERT_TRUE(got) << got.error().debug_text();
        EXPECT_EQ(got->data, text);
        EXPECT_GE(got->readable, got->data.size() + net::kReadSpare);
    }
}

TEST_F(WsConnectTest, TlsFramesAndClosingBothWays) {
    WsServer server(good_cert());
    auto ours = connect(wss_localhost(server));
    ASSERT_TRUE(ours) << ours.error().debug_text();
    ASSERT_TRUE(server.wait_for_connections(1));
    ASSERT_TRUE(run(ctx_, ours->write_binary(std::string("\x00\x01", 2))));
    ASSERT_TRUE(run(ctx_, ours->ping("p")));
    ASSERT_TRUE(server.wait_for_messages(0, 1));
    EXPECT_TRUE(server.messages(0).at(0).binary);
    server.send_text(0, "x");
    auto got = run(ctx_, ours->read());
    ASSERT_TRUE(got) << got.error().debug_text();
    EXPECT_EQ(got->data, "x");
    auto closed = run(ctx_, ours->close(4001, "done"));
    EXPECT_TRUE(closed) << closed.error().debug_text();
    EXPECT_FALSE(ours->is_open());
    ASSERT_TRUE(server.wait_for_closed(0));
    EXPECT_EQ(server.connection(0).close_code, 4001);
    EXPECT_EQ(server.connection(0).close_reason, "done");
    EXPECT_EQ(server.connection(0).pings, std::vector<std::string>{"p"});

    auto theirs = connect(wss_localhost(server));
    ASSERT_TRUE(theirs) << theirs.error().debug_text();
    ASSERT_TRUE(server.wait_for_connections(2));
    server.close(1, 4000, "bye");
    auto end = run(ctx_, theirs->read());
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error().kind, WsError::Kind::Closed);
    EXPECT_EQ(end.error().close_code, 4000);
    EXPECT_EQ(end.error().message, "connection closed by peer: bye");
    EXPECT_FALSE(theirs->is_open());
    EXPECT_TRUE(server.wait_for_closed(1));
}

TEST_F(WsConnectTest, TunnelThroughTinyproxy) {
    net_test::Tinyproxy tp;
    WsServer server(good_cert());
    server.echo();
    auto ws = connect(wss_localhost(server, "/private?listenKey=abc"), tp.url());
    ASSERT_TRUE(ws) << ws.error().debug_text();
    EXPECT_TRUE(ws->is_tls());
    EXPECT_EQ(echo(*ws, "through the tunnel"), "through the tunnel");
    EXPECT_EQ(server.connection(0).target, "/private?listenKey=abc");
    EXPECT_TRUE(tp.wait_for_log("CONNECT localhost:" + std::to_string(server.port()))) << tp.log();

    // The certificate is still checked end to end inside the tunnel.
    WsServer wrong(wrong_cert());
    auto bad = connect(wss_localhost(wrong), tp.url());
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message.rfind("tls connect: ", 0), 0u) << bad.error().message;
}

TEST_F(WsConnectTest, ConnectRequestBytesAndCredentials) {
    struct Case {
        std::string target;
        std::string userinfo;
        std::string expected;
    };
    const Case cases[] = {
        {"wss://v.example/ws", "", "CONNECT v.example:443 HTTP/1.1\r\nHost: v.example:443\r\n\r\n"},
        {"wss://v.example:9443/ws", "", "CONNECT v.example:9443 HTTP/1.1\r\nHost: v.example:9443\r\n\r\n"},
        {"wss://v.example/ws", "%40u:p@",
         "CONNECT v.example:443 HTTP/1.1\r\nHost: v.example:443\r\nProxy-Authorization: Basic QHU6cA==\r\n\r\n"},
        {"wss://v.example/ws", "user@",
         "CONNECT v.example:443 HTTP/1.1\r\nHost: v.example:443\r\nProxy-Authorization: Basic dXNlcjo=\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target + " " + c.userinfo);
        FakeProxy fake([](int fd, const std::string&) {
            FakeProxy::send_all(fd, "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n");
        });
        auto r = connect(c.target, "http://" + c.userinfo + "127.0.0.1:" + std::to_string(fake.port()));
        ASSERT_FALSE(r);
        EXPECT_EQ(fake.request(), c.expected);
    }
}

TEST_F(WsConnectTest, ProxyRepliesThatEndTheTunnel) {
    struct Case {
        std::string name;
        std::function<void(int)> reply;
        WsError::IoKind io;
        std::string message;
    };
    const std::string huge(8193, 'a');
    const Case cases[] = {
        {"407",
         [](int fd) { FakeProxy::send_all(fd, "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n"); },
         WsError::IoKind::Other, "proxy CONNECT failed: HTTP/1.1 407 Proxy Authentication Required"},
        {"no reason phrase", [](int fd) { FakeProxy::send_all(fd, "HTTP/1.1 200\r\n\r\n"); }, WsError::IoKind::Other,
         "proxy CONNECT failed: HTTP/1.1 200"},
        {"not UTF-8", [](int fd) { FakeProxy::send_all(fd, "HTTP/1.1 200 \xff\xfe\r\n\r\n"); }, WsError::IoKind::Other,
         "proxy CONNECT failed: "},
        {"head too large", [&huge](int fd) { FakeProxy::send_all(fd, huge); }, WsError::IoKind::InvalidData,
         "proxy CONNECT response too large"},
        {"closed mid-reply", [](int fd) { FakeProxy::send_all(fd, "HTTP/1.1 200 Conn"); }, WsError::IoKind::UnexpectedEof,
         "proxy closed during CONNECT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log::Capture capture;
        FakeProxy fake([&](int fd, const std::string&) { c.reply(fd); });
        auto r = connect("wss://v.example/ws", fake.url());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, WsError::Kind::Io);
        EXPECT_EQ(r.error().io, c.io);
        EXPECT_EQ(r.error().message, c.message);
        const auto warns = capture.find("proxy CONNECT rejected");
        if (c.io == WsError::IoKind::Other) {
            ASSERT_EQ(warns.size(), 1u);
            EXPECT_EQ(warns[0].target, "corvanite::proxy");
            EXPECT_EQ("proxy CONNECT failed: " + warns[0].field("status_line"), c.message);
        } else {
            EXPECT_TRUE(warns.empty());
        }
    }
}

// Fake proxies that accept the CONNECT and then relay to the real server.
TEST_F(WsConnectTest, AcceptedRepliesOpenTheTunnel) {
    WsServer server(good_cert());
    server.echo();
    std::string padded = "HTTP/1.0 200 OK\r\nX-Pad: ";
    padded.append(8192 - padded.size() - 2, 'p');  // the blank line arrives in the read past 8192 bytes
    padded += "\r\n\r\n";
    struct Case {
        std::string name;
        std::function<void(int)> reply;
    };
    const Case cases[] = {
        {"one byte per read", [](int fd) { FakeProxy::send_bytewise(fd, kEstablished); }},
        {"blank line past 8192 bytes", [&padded](int fd) { FakeProxy::send_all(fd, padded); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeProxy fake([&](int fd, const std::string& request) {
            c.reply(fd);
            const auto [host, port] = net_test::connect_target(request);
            FakeProxy::relay(fd, host, port);
        });
        auto ws = connect(wss_localhost(server), fake.url());
        ASSERT_TRUE(ws) << ws.error().debug_text();
        EXPECT_EQ(echo(*ws, c.name), c.name);
    }
}

TEST_F(WsConnectTest, UnusableProxySettings) {
    FakeProxy fake([](int fd, const std::string&) { FakeProxy::send_all(fd, kEstablished); });
    struct Case {
        std::string target;
        std::string proxy;
        WsError::Kind kind;
        std::string message;
    };
    const Case cases[] = {
        // Plain ws is never tunnelled; nothing reaches the proxy.
        {"ws://v.example/ws", fake.url(), WsError::Kind::Protocol, "Handshake not finished"},
        {"wss://v.example/ws", "", WsError::Kind::Url, "invalid proxy URL"},
        {"wss://v.example/ws", "127.0.0.1:3128", WsError::Kind::Url, "invalid proxy URL"},
        {"wss://v.example/ws", "proxy.local:3128", WsError::Kind::Url, "proxy URL missing host"},
        {"wss://v.example/ws", "socks5://127.0.0.1:" + std::to_string(fake.port()), WsError::Kind::Unsupported,
         "a SOCKS proxy cannot carry WebSocket connections; configure an http:// proxy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target + " via " + c.proxy);
        auto r = connect(c.target, c.proxy);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, c.kind);
        EXPECT_EQ(r.error().message, c.message);
    }
    EXPECT_EQ(fake.connections(), 0u);
}

TEST_F(WsConnectTest, ExplicitDefaultProxyPortIsUsedAsWritten) {
    const int fd = FakeProxy::listen_on(80);
    if (fd < 0) GTEST_SKIP() << "port 80 is taken on this machine";
    FakeProxy fake([](int s, const std::string&) { FakeProxy::send_all(s, "HTTP/1.1 403 Forbidden\r\n\r\n"); }, fd);
    auto r = connect("wss://v.example/ws", "http://127.0.0.1:80");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "proxy CONNECT failed: HTTP/1.1 403 Forbidden");
    EXPECT_EQ(fake.connections(), 1u);
}

TEST_F(WsConnectTest, SilentPeersEndAtTheDeadline) {
    FakeProxy silent([](int fd, const std::string&) { FakeProxy::wait_client_close(fd); });
    for (const std::string& url :
         {std::string("wss://v.example/ws"), "ws://127.0.0.1:" + std::to_string(silent.port()) + "/ws"}) {
        const bool via_proxy = url.rfind("wss", 0) == 0;
        SCOPED_TRACE(via_proxy ? "proxy never answers" : "server never answers");
        const auto start = std::chrono::steady_clock::now();
        auto r = connect(url, via_proxy ? std::optional<std::string>(silent.url()) : std::nullopt,
                         std::chrono::milliseconds(300));
        const auto elapsed = std::chrono::steady_clock::now() - start;
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, WsError::Kind::Timeout) << r.error().debug_text();
        EXPECT_GE(elapsed, std::chrono::milliseconds(250));
        EXPECT_LT(elapsed, std::chrono::milliseconds(20000));  // ended by its deadline, not by the peer
    }
    // Every connection the attempts opened was closed.
    EXPECT_TRUE(silent.wait_for_closed(2));
}

TEST_F(WsConnectTest, DroppingThePendingCallClosesTheProxyConnection) {
    FakeProxy silent([](int fd, const std::string&) { FakeProxy::wait_client_close(fd); });
    net::WsConnectOptions options;
    options.proxy = silent.url();
    auto outcome = run(ctx_, runtime::with_timeout(std::chrono::milliseconds(200),
                                                   proxy::connect_ws_with({"wss://v.example/ws", {}}, options)));
    EXPECT_FALSE(outcome.has_value());
    EXPECT_TRUE(silent.wait_for_closed(1));
}

bool WsConnectTest::tunnels_through_the_configured_proxy() {
    net_test::Tinyproxy tp;
    WsServer server(good_cert());
    server.echo();
    proxy::set_proxy_url(tp.url());
    asio::io_context ctx;
    auto ws = run(ctx, proxy::connect_ws({wss_localhost(server), {}}));
    return ws && tp.wait_for_log("CONNECT localhost:" + std::to_string(server.port()));
}

TEST_F(WsConnectTest, TheProcessWideSettingDecidesThePath) {
    // Unset cell: direct.
    WsServer plain;
    plain.echo();
    auto direct = run(ctx_, proxy::connect_ws({plain.url(), {}}));
    ASSERT_TRUE(direct) << direct.error().debug_text();

    // A proxy in the cell: every connection is tunnelled (checked in a child process, the
    // cell being write-once).
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(tunnels_through_the_configured_proxy() ? 0 : 1), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace corvanite
