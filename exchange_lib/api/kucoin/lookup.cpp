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
using primitives::ApiError;
using primitives::OrderStatus;

// An order the venue no longer keeps active ended: filled when all of it traded, else cancelled.
void read_order_end(const boost::json::object& item, primitives::OpenOrder& o) {
    if (jr::boolean_field(item, "isActive").value_or(true)) return;
    o.status = o.filled_size >= o.size && o.size > 0.0 ? OrderStatus::Filled : OrderStatus::Canceled;
}

// Spot answers an order it does not hold, or no longer holds once settled, with 400100 whatever
// its text; elsewhere that code keeps its general reading.
constexpr std::int32_t kSpotLookupNotExist = 400100;

bool not_known(const ApiError& e, bool spot) {
    return e.kind() == ApiError::OrderNotFound || (spot && e.kind() == ApiError::Api && e.code() == kSpotLookupNotExist);
}

// `by_order_id`: `id` is the venue's order id, and the answer names the client id.
boost::asio::awaitable<ApiResult<std::optional<Order>>> ask_order(KucoinClient client, primitives::Symbol symbol,
                                                                  bool spot, std::string id, bool by_order_id) {
    api::QueryParams query;
    std::string path;
    if (by_order_id) {
        path = "/api/v1/orders/" + id;
    } else if (spot) {
        path = "/api/v1/order/client-order/" + id;
    } else {
        path = "/api/v1/orders/byClientOid";
        query.emplace_back("clientOid", id);
    }
    auto data = co_await send_request(client, "GET", std::move(path), std::move(query), std::nullopt, true);
    if (!data) {
        if (not_known(data.error(), spot)) co_return std::optional<Order>();
        co_return tl::unexpected(std::move(data.error()));
    }
    if (data->is_null()) co_return std::optional<Order>();
    const boost::json::object* item = data->if_object();
    if (item == nullptr) co_return tl::unexpected(ApiError::parse("order " + id + ": expected an object"));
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
    if (!order) co_return tl::unexpected(ApiError::parse("order " + id + ": unreadable symbol"));
    if ((by_order_id ? order->order_id : order->client_order_id) != id) co_return std::optional<Order>();
    read_order_end(*item, *order);
    co_return std::optional<Order>(Order::from_open_order(std::move(*order), primitives::InfoSource::QueryOrderApi));
}

}  // namespace

boost::asio::awaitable<ApiResult<std::optional<Order>>> get_order(KucoinClient client, primitives::Symbol symbol, bool spot,
                                                                  std::string client_order_id) {
    co_return co_await ask_order(std::move(client), std::move(symbol), spot, std::move(client_order_id), false);
}

boost::asio::awaitable<ApiResult<std::optional<Order>>> get_order_by_id(KucoinClient client, primitives::Symbol symbol,
                                                                        bool spot, std::string order_id) {
    co_return co_await ask_order(std::move(client), std::move(symbol), spot, std::move(order_id), true);
}

}  // namespace corvanite::kucoin
