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
#include "exchange_lib/api/paging.hpp"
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

// An id or cursor as the venue writes it: text, or an integer.
std::optional<std::string> id_text(const bj::object& o, std::string_view key) {
    if (const auto t = jr::text_field(o, key); t && !t->empty()) return std::string(*t);
    if (const auto n = jr::integer_field(o, key)) return jr::integer_text(*n);
    return std::nullopt;
}

// Pages come newest first. Classic accounts ask the next (older) page with "idLessThan": the
// futures answer's "endId", or the last spot row's "tradeId"; a unified account hands back a
// "cursor". A page short of the limit is the last.
std::optional<std::string> next_page(const bj::value& data, BitgetAccountMode mode) {
    const bj::array* list = fill_list(data);
    if (list == nullptr || list->size() < static_cast<std::size_t>(kFillPageLimit)) return std::nullopt;
    if (const bj::object* o = data.if_object()) {
        return id_text(*o, mode == BitgetAccountMode::Uta ? "cursor" : "endId");
    }
    const bj::object* last = list->back().if_object();
    return last != nullptr ? id_text(*last, "tradeId") : std::nullopt;
}

// Every page of one fill list; `query` asks the first, each next one adds the page's cursor.
asio::awaitable<ApiResult<std::vector<Order>>> read(const BitgetClient& c, std::string path, api::QueryParams query,
                                                    bool spot) {
    const char* cursor_key = c.mode == BitgetAccountMode::Uta ? "cursor" : "idLessThan";
    auto fetch = [&](const std::string& cursor) -> asio::awaitable<ApiResult<api::paging::Page<Order>>> {
        api::QueryParams q = query;
        if (!cursor.empty()) q.emplace_back(cursor_key, cursor);
        auto op = send_request(c, "GET", path, std::move(q), std::nullopt);
        auto data = co_await std::move(op);
        if (!data) co_return tl::unexpected(std::move(data.error()));
        api::paging::Page<Order> page;
        page.next = next_page(*data, c.mode);
        auto fills = parse_fills(*data, c.mode, spot);
        if (!fills) co_return tl::unexpected(std::move(fills.error()));
        page.items = std::move(*fills);
        co_return page;
    };
    co_return co_await api::paging::read_pages<Order>("get_user_trades", kFillMaxPages, std::string(), fetch);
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
            f->order->product = f->product;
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
                           {"limit", std::to_string(kFillPageLimit)}};
        std::string path = "/api/v3/trade/fills";
        co_return co_await read(c, std::move(path), std::move(q), false);
    }
    api::QueryParams q{{"productType", product}, {"symbol", native}, {"startTime", std::to_string(since_ms)},
                       {"limit", std::to_string(kFillPageLimit)}};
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
                           {"limit", std::to_string(kFillPageLimit)}};
        std::string path = "/api/v3/trade/fills";
        co_return co_await read(c, std::move(path), std::move(q), true);
    }
    api::QueryParams q{{"symbol", native}, {"startTime", std::to_string(since_ms)}, {"limit", std::to_string(kFillPageLimit)}};
    std::string path = "/api/v2/spot/trade/fills";
    co_return co_await read(c, std::move(path), std::move(q), true);
}
}  // namespace client_spot

}  // namespace corvanite::bitget
