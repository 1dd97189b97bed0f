#include "exchange_lib/api/bitget/trades.hpp"

#include <string>
#include <utility>
#include <variant>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/bitget/orders.hpp"
#include "exchange_lib/api/bitget/user_events.hpp"
#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"

namespace corvanite::bitget {

namespace asio = boost::asio;
namespace bj = boost::json;
namespace jr = api::json_read;
using primitives::Order;

namespace {

const bj::array* fill_list(const bj::value& data) {
    if (const bj::array* a = data.if_array()) return a;
    const bj::object* o = data.if_object();
    if (o == nullptr) return nullptr;
    if (const bj::array* a = jr::array_field(*o, "fillList")) return a;
    if (const bj::array* a = jr::array_field(*o, "list")) return a;
    // An account without fills may answer with a null list.
    static const bj::array empty;
    if (o->contains("fillList") || o->contains("list")) return &empty;
    return nullptr;
}

// Spot fills carry feeDetail as one object: read it as a list of one.
bj::array normalised(const bj::array& list) {
    bj::array out = list;
    for (bj::value& e : out) {
        bj::object* o = e.if_object();
        if (o == nullptr) continue;
        if (bj::value* fd = o->if_contains("feeDetail"); fd != nullptr && fd->is_object()) {
            bj::array one;
            one.push_back(*fd);
            *fd = std::move(one);
        }
    }
    return out;
}

asio::awaitable<ApiResult<std::vector<Order>>> read(const BitgetClient& c, std::string path, api::QueryParams query,
                                                    bool spot) {
    auto op = send_request(c, "GET", std::move(path), std::move(query), std::nullopt);
    auto data = co_await std::move(op);
    if (!data) co_return tl::unexpected(std::move(data.error()));
    co_return parse_fills(*data, c.mode, spot);
}

}  // namespace

ApiResult<std::vector<Order>> parse_fills(const bj::value& data, BitgetAccountMode mode, bool spot) {
    const bj::array* list = fill_list(data);
    if (list == nullptr) return tl::unexpected(jr::parse_error("fills: expected a fill list"));
    const bj::array entries = normalised(*list);
    user::Events events;
    if (mode == BitgetAccountMode::Uta) {
        events = user::uta::parse_fill(entries, spot);
    } else {
        events = spot ? user::parse_spot_fill(entries) : user::parse_fill(entries);
    }
    std::vector<Order> out;
    out.reserve(events.size());
    for (auto& e : events) {
        if (auto* f = std::get_if<events::ev::OrderFill>(&e)) {
            f->order->info_source = primitives::InfoSource::QueryOrderApi;
            out.push_back(std::move(*f->order));
        }
    }
    return out;
}

namespace client {
asio::awaitable<ApiResult<std::vector<Order>>> get_fills(const BitgetClient& c, const primitives::Symbol& symbol,
                                                         std::int64_t since_ms) {
    const std::string native = exchange::bitget::futures_symbol_to_native(symbol);
    const std::string product(product_type(symbol));
    if (c.mode == BitgetAccountMode::Uta) {
        api::QueryParams q{{"category", product}, {"symbol", native}, {"startTime", std::to_string(since_ms)},
                           {"limit", "100"}};
        std::string path = "/api/v3/trade/fills";
        co_return co_await read(c, std::move(path), std::move(q), false);
    }
    api::QueryParams q{{"productType", product}, {"symbol", native}, {"startTime", std::to_string(since_ms)},
                       {"limit", "100"}};
    std::string path = "/api/v2/mix/order/fills";
    co_return co_await read(c, std::move(path), std::move(q), false);
}
}  // namespace client

namespace client_spot {
asio::awaitable<ApiResult<std::vector<Order>>> get_fills(const BitgetSpotClient& c, const primitives::Symbol& symbol,
                                                         std::int64_t since_ms) {
    const std::string native = exchange::bitget::symbol_to_native(symbol, true);
    if (c.mode == BitgetAccountMode::Uta) {
        api::QueryParams q{{"category", "SPOT"}, {"symbol", native}, {"startTime", std::to_string(since_ms)},
                           {"limit", "100"}};
        std::string path = "/api/v3/trade/fills";
        co_return co_await read(c, std::move(path), std::move(q), true);
    }
    api::QueryParams q{{"symbol", native}, {"startTime", std::to_string(since_ms)}, {"limit", "100"}};
    std::string path = "/api/v2/spot/trade/fills";
    co_return co_await read(c, std::move(path), std::move(q), true);
}
}  // namespace client_spot

}  // namespace corvanite::bitget
