#include "exchange_lib/ws_stream/open.hpp"

#include <utility>

#include "exchange_lib/proxy/connect_ws.hpp"

namespace corvanite::ws_stream {

namespace asio = boost::asio;

namespace {

// g++ 12 may destroy a temporary of a co_await full-expression twice when the awaited
// operation ends by cancellation: arguments and operations are named locals here.

asio::awaitable<std::pair<proxy::ConnectResult, proxy::ConnectResult>> connect_both(std::string first,
                                                                                    std::string second) {
    net::WsRequest a{std::move(first), {}};
    net::WsRequest b{std::move(second), {}};
    auto op = proxy::connect_ws_both(std::move(a), std::move(b));
    co_return co_await std::move(op);
}

asio::awaitable<Connection> adopt(net::WsConnection connection, FrameSink inbox, std::uint8_t conn) {
    auto op = Connection::adopt(std::move(connection), std::move(inbox), conn);
    co_return co_await std::move(op);
}

}  // namespace

asio::awaitable<tl::expected<Connection, net::WsError>> open_url(std::string url, FrameSink inbox,
                                                                 std::uint8_t conn) {
    net::WsRequest request{std::move(url), {}};
    auto op = Connection::open(std::move(request), std::move(inbox), conn);
    co_return co_await std::move(op);
}

asio::awaitable<ConnectResult> open_wanted(Inbox& inbox, WantedConnection first, WantedConnection second) {
    if (first.wanted && second.wanted) {
        auto both_op = connect_both(std::move(first.url), std::move(second.url));
        std::pair<proxy::ConnectResult, proxy::ConnectResult> both = co_await std::move(both_op);
        if (!both.first) co_return tl::unexpected(ConnectError::from(both.first.error()));
        if (!both.second) co_return tl::unexpected(ConnectError::from(both.second.error()));
        auto first_op = adopt(std::move(*both.first), inbox.sender(), first.conn);
        *first.slot = co_await std::move(first_op);
        auto second_op = adopt(std::move(*both.second), inbox.sender(), second.conn);
        *second.slot = co_await std::move(second_op);
        co_return ConnectResult{};
    }
    if (first.wanted || second.wanted) {
        WantedConnection& one = first.wanted ? first : second;
        auto op = open_url(std::move(one.url), inbox.sender(), one.conn);
        tl::expected<Connection, net::WsError> c = co_await std::move(op);
        if (!c) co_return tl::unexpected(ConnectError::from(c.error()));
        *one.slot = std::move(*c);
        co_return ConnectResult{};
    }
    co_return tl::unexpected(ConnectError{"no channel to subscribe", false});
}

asio::awaitable<void> send_if_open(Connection& c, std::string text) {
    if (!c) co_return;
    auto op = c.send_text(text);
    (void)co_await std::move(op);
}

}  // namespace corvanite::ws_stream
