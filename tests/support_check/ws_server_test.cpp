#include <gtest/gtest.h>

#include "tests/support/ws_server.hpp"
#include "tests/support_check/clients.hpp"

namespace corvanite::test_support {
namespace {

using namespace std::chrono_literals;
using check::WsClient;

TEST(WsServer, RecordsHandshakeAndFramesInOrderAndEchoes) {
    WsServer server;
    EXPECT_EQ(server.url(), "ws://127.0.0.1:" + std::to_string(server.port()));
    server.echo();

    WsClient client;
    ASSERT_FALSE(client.connect(server.port(), "/ws/v1?streams=a%2Bb&x=", {{"X-Api-Key", "k1"}}));
    const std::vector<std::pair<std::string, bool>> frames = {
        {"one", false}, {std::string("\x00\x01\xff", 3), true}, {R"({"op":"three"})", false}};
    for (const auto& [data, binary] : frames) ASSERT_FALSE(client.send(data, binary));
    for (const auto& [data, binary] : frames) {
        auto r = client.read();
        ASSERT_FALSE(r.ec) << r.ec.message();
        EXPECT_EQ(r.data, data);
        EXPECT_EQ(r.binary, binary);
    }

    ASSERT_TRUE(server.wait_for_messages(0, 3, 1s));
    const auto conn = server.connection(0);
    EXPECT_EQ(conn.target, "/ws/v1?streams=a%2Bb&x=");
    EXPECT_EQ(conn.headers.value("x-api-key"), "k1");
    EXPECT_TRUE(conn.headers.has("Sec-WebSocket-Key"));
    ASSERT_EQ(conn.messages.size(), 3u);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(conn.messages[i].data, frames[i].first);
        EXPECT_EQ(conn.messages[i].binary, frames[i].second);
    }
    EXPECT_EQ(server.texts(0), (std::vector<std::string>{"one", std::string("\x00\x01\xff", 3), R"({"op":"three"})"}));
    EXPECT_THROW(server.connection(1), std::out_of_range);
}

TEST(WsServer, ScriptedRepliesAndServerActionsKeepTheirOrder) {
    WsServer server;
    server.set_handler([](std::size_t conn, const WsMessage& m) {
        if (m.data == "bye") return std::vector<WsAction>{WsAction::text("ack:bye"), WsAction::close(4001, "done")};
        return std::vector<WsAction>{WsAction::pause(20ms), WsAction::text("ack:" + m.data + "@" + std::to_string(conn))};
    });

    WsClient first, second;
    ASSERT_FALSE(first.connect(server.port(), "/a"));
    ASSERT_FALSE(second.connect(server.port(), "/b"));
    EXPECT_EQ(server.connection_count(), 2u);  // recorded before the client's handshake completes
    EXPECT_EQ(server.latest(), 1u);

    ASSERT_FALSE(second.send("order-1"));
    EXPECT_EQ(second.read().data, "ack:order-1@1");

    // Pushes from the test: to the latest connection, and by index with a ping in between.
    server.send_text("push-latest");
    server.ping(0, "hb");
    server.send_binary(0, "bin");
    EXPECT_EQ(second.read().data, "push-latest");
    auto r = first.read();
    EXPECT_EQ(r.data, "bin");
    EXPECT_TRUE(r.binary);
    EXPECT_EQ(first.pings, std::vector<std::string>{"hb"});
    ASSERT_TRUE(server.wait_for_pongs(0, 1, 1s));
    EXPECT_EQ(server.connection(0).pongs, std::vector<std::string>{"hb"});

    // The client's own ping is recorded, and answered with a pong by the server.
    ASSERT_FALSE(first.ping("cping"));
    ASSERT_FALSE(first.send("bye"));
    EXPECT_EQ(first.read().data, "ack:bye");
    auto closed = first.read();
    EXPECT_EQ(closed.ec, check::ws_closed());
    EXPECT_EQ(first.reason().code, 4001);
    EXPECT_EQ(first.reason().reason, "done");
    ASSERT_TRUE(server.wait_for_closed(0, 1s));
    EXPECT_EQ(server.connection(0).pings, std::vector<std::string>{"cping"});
    EXPECT_EQ(server.open_count(), 1u);
}

TEST(WsServer, RecordsClientCloseAndDropsAbruptly) {
    WsServer server;
    // Client closes: with a code, and with an empty close frame.
    const std::vector<std::pair<std::uint16_t, std::uint16_t>> closes = {{1001, 1001}, {4000, 4000}, {0, 1005}};
    for (std::size_t i = 0; i < closes.size(); ++i) {
        WsClient client;
        ASSERT_FALSE(client.connect(server.port(), "/"));
        ASSERT_FALSE(client.close(closes[i].first));
        ASSERT_TRUE(server.wait_for_closed(i, 1s));
        EXPECT_EQ(server.connection(i).close_code, std::optional<std::uint16_t>(closes[i].second));
    }

    WsClient dropped, reset;
    ASSERT_FALSE(dropped.connect(server.port(), "/"));
    ASSERT_FALSE(reset.connect(server.port(), "/"));
    server.send_text(3, "last words");
    server.drop(3);
    EXPECT_EQ(dropped.read().data, "last words");
    auto r = dropped.read();
    EXPECT_TRUE(r.ec);
    EXPECT_NE(r.ec, check::ws_closed()) << "a drop sends no close frame";
    EXPECT_TRUE(server.wait_for_closed(3, 1s));

    server.act(4, WsAction::reset());
    EXPECT_TRUE(reset.read().ec);
    ASSERT_TRUE(server.wait_for_closed(4, 1s));
    EXPECT_FALSE(server.connection(4).close_code.has_value());
    EXPECT_EQ(server.open_count(), 0u);
    server.send_text(4, "ignored: connection is gone");
    server.send_text(9, "ignored: no such connection");
}

TEST(WsServer, RefusesAndDelaysHandshakes) {
    WsServer server;
    server.refuse_next(1);
    WsClient closed_at_once;
    EXPECT_TRUE(closed_at_once.connect(server.port(), "/"));

    server.refuse_next(2, WsServer::Refusal::http_error, 429, "slow down");
    for (int i = 0; i < 2; ++i) {
        WsClient refused;
        EXPECT_TRUE(refused.connect(server.port(), "/ws?try=" + std::to_string(i)));
        EXPECT_EQ(refused.handshake_status(), 429);
    }
    EXPECT_EQ(server.connection_count(), 0u);
    EXPECT_EQ(server.attempt_count(), 3u);

    server.set_handshake_delay(200ms);
    WsClient slow;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_FALSE(slow.connect(server.port(), "/ok"));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
    EXPECT_EQ(server.connection(0).target, "/ok");
    EXPECT_TRUE(server.wait_for_attempts(4, 10ms));
    EXPECT_FALSE(server.wait_for_connections(2, 10ms));
}

TEST(WsServer, StopsPromptlyWithOpenConnections) {
    auto server = std::make_unique<WsServer>();
    server->set_handshake_delay(10ms);
    WsClient a, b;
    ASSERT_FALSE(a.connect(server->port(), "/"));
    ASSERT_FALSE(b.connect(server->port(), "/"));
    server->set_handshake_delay(10s);
    check::RawConnection stuck(server->port());  // connected, handshake pending
    server->act(0, WsAction::pause(10s));
    server->send_text(0, "never sent");
    ASSERT_TRUE(server->wait_for_attempts(3));

    const auto start = std::chrono::steady_clock::now();
    server.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);  // well inside the 10 s waits
    EXPECT_TRUE(a.read().ec);
    EXPECT_TRUE(b.read().ec);
}

}  // namespace
}  // namespace corvanite::test_support
