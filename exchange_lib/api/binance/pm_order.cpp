#include "exchange_lib/api/binance/pm_order.hpp"

#include <memory>
#include <utility>

#include "exchange_lib/api/binance/endpoints.hpp"

namespace corvanite::api_module::binance {

namespace rest = corvanite::binance;

namespace {

// OrderResponse on success, else the error event of the request kind.
template <class ErrorEvent>
void report(events::EventSender& events, primitives::ApiResult<primitives::Order> result,
            std::string client_order_id) {
    if (result) {
        events.send(events::ev::OrderResponse{std::make_unique<primitives::Order>(std::move(*result))});
    } else {
        events.send(ErrorEvent{std::move(client_order_id), std::move(result.error())});
    }
}

}  // namespace

boost::asio::awaitable<void> place_order_task(BinancePortfolioClient client, primitives::OrderRequest request,
                                              events::EventSender events) {
    std::string client_order_id = request.client_order_id;
    auto result = co_await rest::portfolio::place_um_order(std::move(client), std::move(request));
    report<events::ev::PlaceOrderError>(events, std::move(result), std::move(client_order_id));
}

boost::asio::awaitable<void> cancel_order_task(BinancePortfolioClient client, primitives::Symbol symbol,
                                               std::string client_order_id, events::EventSender events) {
    auto result = co_await rest::portfolio::cancel_um_order(std::move(client), std::move(symbol), client_order_id);
    report<events::ev::CancelOrderError>(events, std::move(result), std::move(client_order_id));
}

boost::asio::awaitable<void> modify_order_task(BinancePortfolioClient client, primitives::Symbol symbol,
                                               std::string client_order_id, primitives::Side side, double new_price,
                                               double new_size, events::EventSender events) {
    auto result = co_await rest::portfolio::modify_um_order(std::move(client), std::move(symbol), client_order_id,
                                                            side, new_price, new_size);
    report<events::ev::ModifyOrderError>(events, std::move(result), std::move(client_order_id));
}

}  // namespace corvanite::api_module::binance
