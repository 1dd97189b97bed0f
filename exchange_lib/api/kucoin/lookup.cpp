#include "exchange_lib/api/kucoin/lookup.hpp"

#include <utility>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/api/kucoin/parsers.hpp"

namespace corvanite::kucoin {

namespace {

namespace jr = api::json_read;
using primitives::Order;
using primitives::OrderStatus;

// An order the venue no longer keeps active ended: filled when all of it traded, else cancelled.
void read_order_end(const boost::json::object& item, primitives::OpenOrder& o) {
    if (jr::boolean_field(item, "isActive").value_or(true)) return;
    o.status = o.filled_size >= o.size && o.size > 0.0 ? OrderStatus::Filled : OrderStatus::Canceled;
}

}  // namespace

boost::asio::awaitable<ApiResult<std::optional<Order>>> get_order(KucoinClient client, primitives::Symbol symbol, bool spot,
                                                                  std::string client_order_id) {
    api::QueryParams query;
    std::string path = "/api/v1/order/client-order/" + client_order_id;
    if (!spot) {
        path = "/api/v1/orders/byClientOid";
        query.emplace_back("clientOid", client_order_id);
    }
    auto data = co_await send_request(client, "GET", std::move(path), std::move(query), std::nullopt, true);
    if (!data) {
        if (data.error().kind() == primitives::ApiError::OrderNotFound) co_return std::optional<Order>();
        co_return tl::unexpected(std::move(data.error()));
    }
    if (data->is_null()) co_return std::optional<Order>();
    const boost::json::object* item = data->if_object();
    if (item == nullptr) co_return tl::unexpected(ApiError::parse("order " + client_order_id + ": expected an object"));
    std::optional<primitives::OpenOrder> order;
    if (spot) {
        order = parsers_spot::parse_order(*item, symbol);
    } else {
        order = parsers::parse_order(*item);
        if (order) {
            auto avg = jr::number_or_text(jr::field(*item, "avgDealPrice"));
            order->avg_price = avg.value_or(0.0);
        }
    }
    if (!order) co_return tl::unexpected(ApiError::parse("order " + client_order_id + ": unreadable symbol"));
    if (order->client_order_id != client_order_id) co_return std::optional<Order>();
    read_order_end(*item, *order);
    co_return std::optional<Order>(Order::from_open_order(std::move(*order), primitives::InfoSource::QueryOrderApi));
}

}  // namespace corvanite::kucoin
