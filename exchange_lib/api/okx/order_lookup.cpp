#include "exchange_lib/api/okx/order_lookup.hpp"

#include <utility>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/okx/parse_order.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"

namespace corvanite::okx {

namespace parsers {
ApiResult<std::optional<primitives::Order>> parse_queried_order(const boost::json::value& envelope) {
    auto listed = parse_open_orders(envelope);
    if (!listed) return tl::unexpected(std::move(listed.error()));
    if (listed->empty()) {
        // The list reader leaves out instruments it cannot name: an entry is still an answer.
        const boost::json::object* o = envelope.if_object();
        const boost::json::value* data = o != nullptr ? o->if_contains("data") : nullptr;
        if (data != nullptr && data->is_array() && !data->as_array().empty()) {
            return tl::unexpected(primitives::ApiError::parse("order answer names an unknown instrument"));
        }
        return std::optional<primitives::Order>{};
    }
    return std::optional<primitives::Order>(
        primitives::Order::from_open_order(std::move(listed->front()), primitives::InfoSource::QueryOrderApi));
}
}  // namespace parsers

namespace client {
boost::asio::awaitable<ApiResult<std::optional<primitives::Order>>> query_order(OkxClient client,
                                                                                primitives::Symbol symbol,
                                                                                primitives::InstrumentKind kind,
                                                                                std::string client_order_id) {
    api::QueryParams params{{"instId", exchange::okx::symbol_to_native(symbol, kind)},
                            {"clOrdId", std::move(client_order_id)}};
    auto env = co_await send_request(client, "/api/v5/trade/order", std::move(params), true, true);
    if (!env) {
        if (env.error() == primitives::ApiError::Api && env.error().code() == kOrderDoesNotExist) {
            co_return std::optional<primitives::Order>{};
        }
        co_return tl::unexpected(std::move(env.error()));
    }
    co_return parsers::parse_queried_order(*env);
}
}  // namespace client

}  // namespace corvanite::okx
