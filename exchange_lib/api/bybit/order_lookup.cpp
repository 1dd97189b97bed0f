#include "exchange_lib/api/bybit/order_lookup.hpp"

#include <utility>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/bybit/parse_order.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"

namespace corvanite::bybit {

namespace parsers {
ApiResult<std::optional<primitives::Order>> parse_queried_order(const boost::json::value& result, bool spot,
                                                                const primitives::Symbol& asked) {
    auto listed = parse_open_orders(result, spot, &asked);
    if (!listed) return tl::unexpected(std::move(listed.error()));
    if (listed->empty()) {
        // The list reader leaves out symbols it cannot name: an entry is still an answer.
        const boost::json::object* o = result.if_object();
        const boost::json::value* list = o != nullptr ? o->if_contains("list") : nullptr;
        if (list != nullptr && list->is_array() && !list->as_array().empty()) {
            return tl::unexpected(primitives::ApiError::parse("order answer names an unknown symbol"));
        }
        return std::optional<primitives::Order>{};
    }
    return std::optional<primitives::Order>(
        primitives::Order::from_open_order(std::move(listed->front()), primitives::InfoSource::QueryOrderApi));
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
