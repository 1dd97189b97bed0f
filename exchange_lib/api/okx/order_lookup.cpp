#include "exchange_lib/api/okx/order_lookup.hpp"

#include <utility>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/listed_order.hpp"
#include "exchange_lib/api/okx/parse_order.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"

namespace corvanite::okx {

namespace parsers {
ApiResult<std::optional<primitives::Order>> parse_queried_order(const boost::json::value& envelope) {
    return api::first_listed_order(parse_open_orders(envelope), envelope, "data", "instrument");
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
