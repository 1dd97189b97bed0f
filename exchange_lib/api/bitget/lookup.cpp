#include "exchange_lib/api/bitget/lookup.hpp"

#include <utility>

#include <boost/json/value.hpp>

#include "exchange_lib/api/bitget/orders.hpp"
#include "exchange_lib/api/bitget/parsers.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"

namespace corvanite::bitget {

namespace {

using primitives::Order;
using LookUpAnswer = ApiResult<std::optional<Order>>;

constexpr std::string_view kUtaOrderInfoPath = "/api/v3/trade/order-info";
// Classic futures' order/detail answer for an order it does not hold.
constexpr std::int32_t kFuturesOrderNotFound = 40109;

// The venue's refusal that it does not know the order is the answer "none".
bool lookup_not_known(const ApiError& e) {
    return e.kind() == ApiError::OrderNotFound || (e.kind() == ApiError::Api && e.code() == kFuturesOrderNotFound);
}

// The id an order is asked by: the client id it was placed with, or the venue's own order id
// (whose answer names the client id). The three reads take either under its own name.
struct Asked {
    std::string_view key;  // "clientOid" or "orderId"
    std::string id;

    bool by_order_id() const { return key == "orderId"; }
    bool names(const primitives::OpenOrder& o) const { return (by_order_id() ? o.order_id : o.client_order_id) == id; }
};

LookUpAnswer lookup_answer(std::optional<primitives::OpenOrder> order, const Asked& asked) {
    if (!order) return tl::unexpected(ApiError::parse("order " + asked.id + ": unreadable symbol"));
    if (!asked.names(*order)) return std::optional<Order>();
    return std::optional<Order>(Order::from_open_order(std::move(*order), primitives::InfoSource::QueryOrderApi));
}

// One signed GET of an order read; a not-found refusal is none, `read` makes the rest.
template <class Read>
boost::asio::awaitable<LookUpAnswer> ask_lookup(const BitgetClient& client, std::string path, api::QueryParams query, Read read) {
    auto data = co_await send_request(client, "GET", std::move(path), std::move(query), std::nullopt);
    if (!data) {
        if (lookup_not_known(data.error())) co_return std::optional<Order>();
        co_return tl::unexpected(std::move(data.error()));
    }
    co_return read(*data);
}

}  // namespace

namespace {

boost::asio::awaitable<LookUpAnswer> ask_futures(BitgetClient client, primitives::Symbol symbol, Asked asked) {
    auto read = [&](const boost::json::value& data) -> LookUpAnswer {
        const bool uta = client.mode == BitgetAccountMode::Uta;
        return lookup_answer(uta ? parsers_uta::parse_order_info(data) : parsers::parse_order_detail(data), asked);
    };
    if (client.mode == BitgetAccountMode::Uta) {
        api::QueryParams query{{std::string(asked.key), asked.id}};
        co_return co_await ask_lookup(client, std::string(kUtaOrderInfoPath), std::move(query), read);
    }
    const std::string_view product = product_type(symbol);
    api::QueryParams query{{"symbol", exchange::bitget::futures_symbol_to_native(symbol)},
                           {"productType", std::string(product)},
                           {std::string(asked.key), asked.id}};
    co_return co_await ask_lookup(client, "/api/v2/mix/order/detail", std::move(query), read);
}

boost::asio::awaitable<LookUpAnswer> ask_spot(BitgetSpotClient client, primitives::Symbol symbol, Asked asked) {
    api::QueryParams query{{std::string(asked.key), asked.id}};
    if (client.mode == BitgetAccountMode::Uta) {
        co_return co_await ask_lookup(client, std::string(kUtaOrderInfoPath), std::move(query),
                               [&](const boost::json::value& data) -> LookUpAnswer {
                                   primitives::OpenOrder order = parsers_spot::parse_order(data, symbol);
                                   // The unified answer stamps createdTime and updatedTime.
                                   order.create_ts_ms = integer_text(data, "createdTime").value_or(0);
                                   order.last_update_ts_ms =
                                       integer_text(data, "updatedTime").value_or(order.create_ts_ms);
                                   return lookup_answer(std::move(order), asked);
                               });
    }
    // The classic answer is a list: the order, or nothing when the venue has none of that id.
    co_return co_await ask_lookup(client, "/api/v2/spot/trade/orderInfo", std::move(query),
                           [&](const boost::json::value& data) -> LookUpAnswer {
                               const boost::json::array* rows = data.if_array();
                               if (rows == nullptr && data.is_null()) return std::optional<Order>();
                               if (rows == nullptr) return tl::unexpected(ApiError::parse("spot orderInfo: expected array"));
                               for (const boost::json::value& row : *rows) {
                                   auto order = lookup_answer(parsers_spot::parse_order(row, symbol), asked);
                                   if (!order || order->has_value()) return order;
                               }
                               return std::optional<Order>();
                           });
}

}  // namespace

namespace client {

boost::asio::awaitable<LookUpAnswer> get_order(BitgetClient client, primitives::Symbol symbol, std::string client_order_id) {
    Asked asked{"clientOid", std::move(client_order_id)};
    co_return co_await ask_futures(std::move(client), std::move(symbol), std::move(asked));
}

boost::asio::awaitable<LookUpAnswer> get_order_by_id(BitgetClient client, primitives::Symbol symbol, std::string order_id) {
    Asked asked{"orderId", std::move(order_id)};
    co_return co_await ask_futures(std::move(client), std::move(symbol), std::move(asked));
}

}  // namespace client

namespace client_spot {

boost::asio::awaitable<LookUpAnswer> get_order(BitgetSpotClient client, primitives::Symbol symbol, std::string client_order_id) {
    Asked asked{"clientOid", std::move(client_order_id)};
    co_return co_await ask_spot(std::move(client), std::move(symbol), std::move(asked));
}

boost::asio::awaitable<LookUpAnswer> get_order_by_id(BitgetSpotClient client, primitives::Symbol symbol,
                                                     std::string order_id) {
    Asked asked{"orderId", std::move(order_id)};
    co_return co_await ask_spot(std::move(client), std::move(symbol), std::move(asked));
}

}  // namespace client_spot

}  // namespace corvanite::bitget
