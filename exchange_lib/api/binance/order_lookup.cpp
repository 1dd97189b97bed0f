#include "exchange_lib/api/binance/order_lookup.hpp"

#include <utility>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/binance/parse_order.hpp"
#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"

namespace corvanite::binance {

namespace {

namespace bj = boost::json;

// `key`: "origClientOrderId" for the client id the order was placed with, "orderId" for the
// venue's own id (the answer names the client id either way).
Params lookup_params(const primitives::Symbol& symbol, const char* key, std::string id) {
    return {{"symbol", exchange::binance::symbol_to_native(symbol)},
            {key, std::move(id)},
            {"timestamp", timestamp_now()},
            {"recvWindow", "3000"}};
}

boost::asio::awaitable<QueriedOrder> ask_order(const RestClient& client, std::string path,
                                               const primitives::Symbol& symbol, const char* key, std::string id,
                                               primitives::Exchange exchange) {
    auto answer = co_await request_json(client, "GET", std::move(path), lookup_params(symbol, key, std::move(id)),
                                        Auth::Signed);
    co_return queried_order_of(std::move(answer), exchange, symbol);
}

constexpr const char* kByClientId = "origClientOrderId";
constexpr const char* kByOrderId = "orderId";

}  // namespace

namespace parsers {
ApiResult<primitives::Order> parse_queried_order(const bj::value& answer, primitives::Exchange exchange,
                                                 const primitives::Symbol& asked) {
    auto order = parse_order(answer, primitives::InfoSource::QueryOrderApi, exchange, &asked);
    if (!order) return order;
    if (const bj::object* o = api::json_read::as_object(answer)) {
        order->create_ts_ms = api::json_read::integer_field(*o, "time").value_or(0);
    }
    return order;
}
}  // namespace parsers

QueriedOrder queried_order_of(ApiResult<bj::value> answer, primitives::Exchange exchange,
                              const primitives::Symbol& asked) {
    if (!answer) {
        if (answer.error() == primitives::ApiError::OrderNotFound) return std::optional<primitives::Order>{};
        return tl::unexpected(std::move(answer.error()));
    }
    auto order = parsers::parse_queried_order(*answer, exchange, asked);
    if (!order) return tl::unexpected(std::move(order.error()));
    return std::optional<primitives::Order>(std::move(*order));
}

namespace futures {
boost::asio::awaitable<QueriedOrder> query_order(BinanceFuturesClient client, primitives::Symbol symbol,
                                                 std::string client_order_id) {
    co_return co_await ask_order(client, "/fapi/v1/order", symbol, kByClientId, std::move(client_order_id),
                                 primitives::Exchange::BinanceFutures);
}
boost::asio::awaitable<QueriedOrder> query_order_by_id(BinanceFuturesClient client, primitives::Symbol symbol,
                                                       std::string order_id) {
    co_return co_await ask_order(client, "/fapi/v1/order", symbol, kByOrderId, std::move(order_id),
                                 primitives::Exchange::BinanceFutures);
}
}  // namespace futures

namespace spot {
boost::asio::awaitable<QueriedOrder> query_order(BinanceSpotClient client, primitives::Symbol symbol,
                                                 std::string client_order_id) {
    co_return co_await ask_order(client, "/api/v3/order", symbol, kByClientId, std::move(client_order_id),
                                 primitives::Exchange::Binance);
}
boost::asio::awaitable<QueriedOrder> query_order_by_id(BinanceSpotClient client, primitives::Symbol symbol,
                                                       std::string order_id) {
    co_return co_await ask_order(client, "/api/v3/order", symbol, kByOrderId, std::move(order_id),
                                 primitives::Exchange::Binance);
}
}  // namespace spot

namespace portfolio {
boost::asio::awaitable<QueriedOrder> query_um_order(BinancePortfolioClient client, primitives::Symbol symbol,
                                                    std::string client_order_id) {
    co_return co_await ask_order(client, "/papi/v1/um/order", symbol, kByClientId, std::move(client_order_id),
                                 primitives::Exchange::BinanceFutures);
}
boost::asio::awaitable<QueriedOrder> query_um_order_by_id(BinancePortfolioClient client, primitives::Symbol symbol,
                                                          std::string order_id) {
    co_return co_await ask_order(client, "/papi/v1/um/order", symbol, kByOrderId, std::move(order_id),
                                 primitives::Exchange::BinanceFutures);
}
}  // namespace portfolio

}  // namespace corvanite::binance
