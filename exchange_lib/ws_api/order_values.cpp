#include "exchange_lib/ws_api/order_values.hpp"

#include <cmath>
#include <string>
#include <variant>

#include "exchange_lib/json_text/json_text.hpp"
#include "exchange_lib/utils/round.hpp"

namespace corvanite::ws_api {

namespace {

using primitives::ApiError;

bool positive_finite(double v) { return std::isfinite(v) && v > 0.0; }

// A whole number of steps, by the quotient rule the strategies snap with: a value already on
// the grid is not refused for a binary artefact (0.3 at 0.1).
bool on_grid(double v, double step) {
    if (!(step > 0.0) || !std::isfinite(step)) return true;
    const double q = utils::grid_quotient(v, step);
    return q == std::round(q);
}

ApiError refused(std::string_view what, double v) {
    std::string text(what);
    json_text::append_debug_float(text, v);
    return ApiError::parse(std::move(text));
}

const primitives::OrderRequest* order_of(const WsApiRequest& r) {
    if (const auto* p = std::get_if<req::Place>(&r)) return &p->order;
    if (const auto* m = std::get_if<req::Modify>(&r)) return &m->order;
    return nullptr;
}

}  // namespace

std::optional<ApiError> order_value_refusal(const primitives::OrderRequest& order, const OrderGrid& grid) {
    if (!positive_finite(order.price)) return refused("invalid price: ", order.price);
    if (!positive_finite(order.size)) return refused("invalid size: ", order.size);
    // Past 2^63 no venue's contract count is written as meant.
    if (grid.whole_contracts && order.size >= 9.2e18) return refused("invalid size: ", order.size);
    if (grid.whole_contracts && order.size != std::trunc(order.size)) {
        return refused("size is not a whole number of contracts: ", order.size);
    }
    if (!on_grid(order.price, grid.tick_size)) return refused("price off the tick grid: ", order.price);
    if (!on_grid(order.size, grid.lot_size)) return refused("size off the lot grid: ", order.size);
    return std::nullopt;
}

std::optional<ApiError> local_refusal(const WsApiRequest& request) {
    if (client_order_id(request).empty()) return ApiError::parse("empty client order id");
    const primitives::OrderRequest* order = order_of(request);
    if (order == nullptr) return std::nullopt;
    return order_value_refusal(*order, OrderGrid{});
}

}  // namespace corvanite::ws_api
