#include "exchange_lib/api/kraken/lookup.hpp"

#include <utility>

#include <boost/json/value.hpp>

#include "exchange_lib/api/kraken/parse.hpp"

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

}  // namespace corvanite::kraken
