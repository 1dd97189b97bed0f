#include "exchange_lib/api/gateio/orders.hpp"

#include <utility>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/gateio/parse.hpp"
#include "exchange_lib/api/gateio/parse_spot.hpp"
#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"

namespace corvanite::gateio::orders {

namespace {

std::string order_path(std::string_view prefix, std::string_view client_order_id) {
    std::string path(prefix);
    api::append_query_escaped(path, client_order_id);
    return path;
}

}  // namespace

Call futures_cancel(std::string_view client_order_id) {
    return Call{"DELETE", order_path("/api/v4/futures/usdt/orders/", client_order_id), {}};
}

Call spot_cancel(const primitives::Symbol& symbol, std::string_view client_order_id, std::string_view account) {
    return Call{"DELETE", order_path("/api/v4/spot/orders/", client_order_id),
                {{"currency_pair", exchange::gateio::symbol_to_native(symbol)}, {"account", std::string(account)}}};
}

Call futures_lookup(std::string_view client_order_id) {
    return Call{"GET", order_path("/api/v4/futures/usdt/orders/", client_order_id), {}};
}

Call spot_lookup(const primitives::Symbol& symbol, std::string_view client_order_id, std::string_view account) {
    return Call{"GET", order_path("/api/v4/spot/orders/", client_order_id),
                {{"currency_pair", exchange::gateio::symbol_to_native(symbol)}, {"account", std::string(account)}}};
}

namespace {

// The venue's answer to one lookup: the order, none for ORDER_NOT_FOUND, or the error.
template <class Read>
boost::asio::awaitable<ApiResult<std::optional<primitives::Order>>> ask_order(GateioClient client, Call call, Read read) {
    auto v = co_await send_request(client, call.method, call.path, std::move(call.query), std::nullopt,
                                   client.credential_ptr());
    if (!v) {
        if (v.error().kind() == primitives::ApiError::OrderNotFound) co_return std::optional<primitives::Order>();
        co_return tl::unexpected(std::move(v.error()));
    }
    auto order = read(*v);
    if (!order) co_return tl::unexpected(std::move(order.error()));
    co_return std::optional<primitives::Order>(
        primitives::Order::from_open_order(std::move(*order), primitives::InfoSource::QueryOrderApi));
}

}  // namespace

boost::asio::awaitable<ApiResult<std::optional<primitives::Order>>> look_up_futures(GateioClient client,
                                                                                    std::string client_order_id) {
    auto call = futures_lookup(client_order_id);
    co_return co_await ask_order(std::move(client), std::move(call),
                               [](const boost::json::value& v) { return parsers::parse_order(v); });
}

boost::asio::awaitable<ApiResult<std::optional<primitives::Order>>> look_up_spot(GateioClient client,
                                                                                 primitives::Symbol symbol,
                                                                                 std::string client_order_id) {
    auto call = spot_lookup(symbol, client_order_id, "spot");
    co_return co_await ask_order(std::move(client), std::move(call),
                               [symbol](const boost::json::value& v) { return parsers_spot::parse_order(v, symbol); });
}

ApiResult<primitives::OpenOrder> read_futures_cancel(const boost::json::value& answer) {
    return parsers::parse_order(answer);
}

ApiResult<primitives::OpenOrder> read_spot_cancel(const boost::json::value& answer, const primitives::Symbol& symbol) {
    auto order = parsers_spot::parse_order(answer, symbol);
    if (!order) return order;
    const boost::json::object* o = answer.if_object();
    if (o != nullptr && api::json_read::field(*o, "status") == nullptr) {
        const auto finish = api::json_read::text_field(*o, "finish_as");
        if (finish == std::optional<std::string_view>("filled")) {
            order->status = primitives::OrderStatus::Filled;
            order->filled_size = order->size;
        } else if (finish && *finish != "open") {
            order->status = primitives::OrderStatus::Canceled;
        }
    }
    return order;
}

}  // namespace corvanite::gateio::orders
