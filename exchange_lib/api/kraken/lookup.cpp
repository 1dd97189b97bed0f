#include "exchange_lib/api/kraken/lookup.hpp"

#include <string_view>
#include <utility>

#include <boost/json/value.hpp>

#include "exchange_lib/api/kraken/parse.hpp"
#include "exchange_lib/api/kraken/parse_spot.hpp"

namespace corvanite::kraken {

namespace client {

boost::asio::awaitable<ApiResult<std::optional<primitives::Order>>> get_order(KrakenFuturesClient client,
                                                                              primitives::Symbol symbol,
                                                                              std::string client_order_id) {
    api::QueryParams params{{"cliOrdIds", client_order_id}};
    auto doc = co_await send_request(client, "POST", "/api/v3/orders/status", std::move(params), true);
    if (!doc) co_return tl::unexpected(std::move(doc.error()));
    (void)symbol;  // the client order id alone names the order
    co_return parsers::parse_order_status(*doc, client_order_id);
}

}  // namespace client

namespace client_spot {

boost::asio::awaitable<ApiResult<std::optional<primitives::Order>>> get_order(KrakenSpotClient client,
                                                                              primitives::Symbol symbol,
                                                                              std::string client_order_id) {
    (void)symbol;  // the client order id alone names the order
    // Open first: an order that closes between the two reads is then found closed.
    for (const char* list : {"open", "closed"}) {
        const std::string_view method = std::string_view(list) == "open" ? "OpenOrders" : "ClosedOrders";
        api::QueryParams params{{"cl_ord_id", client_order_id}};
        auto doc = co_await private_request(client, method, std::move(params));
        if (!doc) co_return tl::unexpected(std::move(doc.error()));
        auto order = parsers_spot::parse_order_by_client_id(*doc, list, client_order_id);
        if (!order || order->has_value()) co_return order;
    }
    co_return std::optional<primitives::Order>();
}

boost::asio::awaitable<ApiResult<std::optional<primitives::Order>>> get_order_by_id(KrakenSpotClient client,
                                                                                    primitives::Symbol symbol,
                                                                                    std::string order_id) {
    (void)symbol;  // the txid alone names the order
    api::QueryParams params{{"txid", order_id}};
    auto doc = co_await private_request(client, "QueryOrders", std::move(params));
    if (!doc) {
        if (doc.error().kind() == ApiError::OrderNotFound) co_return std::optional<primitives::Order>();
        co_return tl::unexpected(std::move(doc.error()));
    }
    co_return parsers_spot::parse_order_by_txid(*doc, order_id);
}

}  // namespace client_spot

}  // namespace corvanite::kraken
