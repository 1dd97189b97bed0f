#include "exchange_lib/api/bybit/order_lookup.hpp"

#include <utility>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/listed_order.hpp"
#include "exchange_lib/api/bybit/parse_order.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"

namespace corvanite::bybit {

namespace parsers {
ApiResult<std::optional<primitives::Order>> parse_queried_order(const boost::json::value& result, bool spot,
                                                                const primitives::Symbol& asked) {
    return api::first_listed_order(parse_open_orders(result, spot, &asked), result, "list", "symbol");
}
}  // namespace parsers

boost::asio::awaitable<ApiResult<std::optional<primitives::Order>>> query_order(RestClient client,
                                                                                primitives::Symbol symbol, bool spot,
                                                                                std::string client_order_id) {
    for (const char* path : {"/v5/order/realtime", "/v5/order/history"}) {
        Params query{{"category", spot ? "spot" : "linear"},
                     {"symbol", exchange::bybit::symbol_to_native(symbol, spot)},
                     {"orderLinkId", client_order_id}};
        auto op = send_request(client, "GET", path, std::move(query), std::nullopt, true);
        auto result = co_await std::move(op);
        if (!result) co_return tl::unexpected(std::move(result.error()));
        auto read = parsers::parse_queried_order(*result, spot, symbol);
        if (!read) co_return tl::unexpected(std::move(read.error()));
        if (read->has_value()) co_return std::move(*read);
    }
    co_return std::optional<primitives::Order>{};
}

}  // namespace corvanite::bybit
