// Two connections opened at once.
#include <exception>
#include <optional>
#include <tuple>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "exchange_lib/proxy/connect_ws.hpp"

namespace corvanite::proxy {

namespace asio = boost::asio;

namespace {

// g++ 12 may destroy a temporary of a co_await full-expression twice when the awaited
// operation ends by cancellation: arguments and operations are named locals here.

// Wrapped in an optional: co_spawn needs a result it can default-construct.
asio::awaitable<std::optional<ConnectResult>> open_one(net::WsRequest request) {
    auto op = connect_ws(std::move(request));
    co_return co_await std::move(op);
}

}  // namespace

asio::awaitable<std::pair<ConnectResult, ConnectResult>> connect_ws_both(net::WsRequest first, net::WsRequest second) {
    auto ex = co_await asio::this_coro::executor;
    auto group = asio::experimental::make_parallel_group(asio::co_spawn(ex, open_one(std::move(first)), asio::deferred),
                                                         asio::co_spawn(ex, open_one(std::move(second)), asio::deferred));
    auto op = std::move(group).async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
    auto results = co_await std::move(op);
    if (std::exception_ptr e = std::get<1>(results)) std::rethrow_exception(e);
    if (std::exception_ptr e = std::get<3>(results)) std::rethrow_exception(e);
    co_return std::pair<ConnectResult, ConnectResult>(std::move(*std::get<2>(results)), std::move(*std::get<4>(results)));
}

}  // namespace corvanite::proxy
