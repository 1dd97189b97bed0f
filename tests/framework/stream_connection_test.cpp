// A stream's connection and its reader: every frame reaches the inbox, control frames
// included, and the end of a connection is one Closed frame.
#include <gtest/gtest.h>

#include "exchange_lib/runtime/block_on.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "tests/framework/stream_fixture.hpp"
#include "tests/support/ws_server.hpp"

namespace corvanite::framework_test::stream_connection_test {
namespace {

using test_support::WsServer;
using ws_stream::Connection;
using ws_stream::Frame;
using ws_stream::Inbox;

// One thread: the test's coroutines and the readers they start never run side by side.
struct ConnectionTest : ::testing::Test {
    Pool pool{1};
    WsServer server;
    Inbox inbox;

    template <class T>
    T run(asio::awaitable<T> op) {
        return runtime::block_on(pool.ex(), std::move(op));
    }
    Connection open(std::uint8_t index = 0) {
        auto c = run(Connection::open(net::WsRequest{server.url(), {}}, inbox.sender(), index));
        EXPECT_TRUE(c.has_value());
        return c ? std::move(*c) : Connection();
    }
    std::optional<Frame> next(std::chrono::milliseconds within = 2000ms) {
        return run(inbox.next_until(runtime::Clock::now() + within));
    }
};

TEST_F(ConnectionTest, DeliversDataAndControlFramesTaggedWithTheConnection) {
    Connection c = open(1);
    ASSERT_TRUE(server.wait_for_connections(1));
    server.send_text(0, "text frame");
    server.send_binary(0, std::string("\x00\x01", 2));
    server.ping(0, "are you there");

    auto f = next();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->kind, Frame::Kind::Text);
    EXPECT_EQ(f->data, "text frame");
    EXPECT_EQ(f->conn, 1);
    f = next();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->kind, Frame::Kind::Binary);
    EXPECT_EQ(f->data, std::string("\x00\x01", 2));
    f = next();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->kind, Frame::Kind::Ping);
    EXPECT_EQ(f->data, "are you there");

    // Our ping's answer is a frame too.
    auto ping = [&]() -> asio::awaitable<bool> { co_return (co_await c.ping("p")).has_value(); };
    EXPECT_TRUE(run(ping()));
    f = next();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->kind, Frame::Kind::Pong);
    EXPECT_TRUE(server.wait_for_pongs(0, 1)) << "the server's ping was answered";
}

TEST_F(ConnectionTest, TheEndOfAConnectionIsOneClosedFrame) {
    Connection c = open();
    ASSERT_TRUE(server.wait_for_connections(1));
    server.close(0, 1001, "going away");
    auto f = next();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->kind, Frame::Kind::Closed);
    EXPECT_NE(f->data.find("1001"), std::string::npos) << f->data;
    EXPECT_FALSE(next(50ms).has_value());
}

TEST_F(ConnectionTest, CloseSendsACloseFrameAndEmptiesTheConnection) {
    Connection c = open();
    ASSERT_TRUE(server.wait_for_connections(1));
    run(c.close());
    EXPECT_FALSE(c);
    ASSERT_TRUE(server.wait_for_closed(0));
    EXPECT_EQ(server.connection(0).close_code, 1000);

    auto send = [&]() -> asio::awaitable<bool> { co_return (co_await c.send_text("late")).has_value(); };
    EXPECT_FALSE(run(send()));
}

TEST_F(ConnectionTest, DroppingAConnectionClosesTheSocketWithoutAFrame) {
    {
        Connection c = open();
        ASSERT_TRUE(server.wait_for_connections(1));
    }
    ASSERT_TRUE(server.wait_for_closed(0));
    EXPECT_FALSE(next(100ms).has_value()) << "a stopped reader reports nothing";
}

TEST_F(ConnectionTest, ClearingTheInboxDropsFramesOfEarlierConnections) {
    Connection old = open(0);
    ASSERT_TRUE(server.wait_for_connections(1));
    server.send_text(0, "old 1");
    ASSERT_TRUE(next());
    server.send_text(0, "old 2");
    ASSERT_TRUE(eventually([&] { return inbox.receiver().len() == 1; }));
    inbox.clear();
    Connection fresh = open(1);
    ASSERT_TRUE(server.wait_for_connections(2));
    server.send_text(0, "old 3");
    server.send_text(1, "new");
    auto f = next();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->data, "new");
    EXPECT_EQ(f->conn, 1);
    EXPECT_FALSE(next(50ms).has_value());
}

TEST_F(ConnectionTest, WaitingWithADeadlineLosesNoFrame) {
    runtime::TestClock clock;
    Connection c = open();
    ASSERT_TRUE(server.wait_for_connections(1));

    std::optional<std::optional<Frame>> got;
    // The deadline is fixed here, whenever the waiter comes to it.
    const auto deadline = runtime::Clock::now() + 5000ms;
    std::thread waiter([&] { got = run(inbox.next_until(deadline)); });
    clock.advance(5000ms);
    waiter.join();
    ASSERT_TRUE(got.has_value());
    EXPECT_FALSE(got->has_value()) << "nothing came before the deadline";

    server.send_text(0, "after");
    auto f = next(10000ms);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->data, "after");
}

TEST_F(ConnectionTest, RefusedHandshakeIsAnErrorWithItsDebugText) {
    server.refuse_next(1, WsServer::Refusal::http_error, 403, "forbidden");
    auto c = run(Connection::open(net::WsRequest{server.url(), {}}, inbox.sender()));
    ASSERT_FALSE(c.has_value());
    const auto e = ws_stream::ConnectError::from(c.error());
    EXPECT_FALSE(e.text.empty());
    EXPECT_FALSE(e.auth_refused);
}

}  // namespace
}  // namespace corvanite::framework_test::stream_connection_test
