#include "exchange_lib/api/kraken/trades.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/api/paging.hpp"
#include "exchange_lib/api/kraken/parse.hpp"
#include "exchange_lib/api/kraken/stream_frames.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"

namespace corvanite::kraken {

namespace bj = boost::json;
namespace jr = api::json_read;
using primitives::Order;
using primitives::Symbol;

namespace {

Order fill_order(Symbol symbol, std::int64_t ts) {
    Order o;
    o.symbol = std::move(symbol);
    o.order_type = primitives::OrderType::Limit;
    o.original_order_type = primitives::OrderType::Limit;
    o.time_in_force = primitives::TimeInForce::Gtc;
    o.status = primitives::OrderStatus::PartiallyFilled;
    o.create_ts_ms = o.last_update_ts_ms = ts;
    o.info_source = primitives::InfoSource::QueryOrderApi;
    return o;
}

bool wanted(const std::vector<Symbol>& symbols, const Symbol& s) {
    return std::find(symbols.begin(), symbols.end(), s) != symbols.end();
}

double number_or_zero(const bj::object& o, std::string_view key) { return jr::number_or_text(jr::field(o, key)).value_or(0.0); }

// The spot account's trade list holds its margin trades too: a trade that opened a position
// carries the position's status, one on margin its initial margin, one that closed a position
// says "closing" in its misc list.
primitives::Product spot_trade_product(const bj::object& t) {
    if (jr::field(t, "posstatus") != nullptr || number_or_zero(t, "margin") != 0.0) return primitives::Product::Margin;
    std::string_view misc = jr::text_field(t, "misc").value_or("");
    while (!misc.empty()) {
        const std::size_t comma = misc.find(',');
        if (misc.substr(0, comma) == "closing") return primitives::Product::Margin;
        misc = comma == std::string_view::npos ? std::string_view() : misc.substr(comma + 1);
    }
    return primitives::Product::Spot;
}

}  // namespace

namespace parsers {

ApiResult<std::vector<Order>> parse_fills(const bj::value& doc, const std::vector<Symbol>& symbols, std::int64_t since_ms) {
    const bj::object* root = doc.if_object();
    const bj::array* fills = root != nullptr ? jr::array_field(*root, "fills") : nullptr;
    if (fills == nullptr) return tl::unexpected(jr::parse_error("fills: expected fills array"));
    std::vector<Order> out;
    for (const bj::value& e : *fills) {
        const bj::object* f = e.if_object();
        if (f == nullptr) continue;
        const auto native = jr::text_field(*f, "symbol");
        if (!native) continue;
        std::string upper(*native);
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        auto sym = exchange::kraken::futures_symbol_from_native(upper);
        if (!sym || !wanted(symbols, *sym)) continue;
        const std::int64_t ts = parse_time_ms(jr::field(*f, "fillTime"));
        if (ts < since_ms) continue;
        Order o = fill_order(std::move(*sym), ts);
        o.product = frames::futures_product(upper);
        o.order_id = std::string(jr::text_field(*f, "order_id").value_or(""));
        o.client_order_id = std::string(jr::text_field(*f, "cliOrdId").value_or(""));
        o.trade_id = std::string(jr::text_field(*f, "fill_id").value_or(""));
        o.side = jr::text_field(*f, "side") == std::optional<std::string_view>("sell") ? primitives::Side::Sell
                                                                                      : primitives::Side::Buy;
        o.size = o.filled_size = o.last_executed_size = number_or_zero(*f, "size");
        o.price = o.last_executed_price = o.avg_price = number_or_zero(*f, "price");
        o.trade_is_maker_side = jr::text_field(*f, "fillType") == std::optional<std::string_view>("maker");
        // The list names no fee: the trade costs the account's rate until a copy that names it
        // (the stream's fills snapshot) comes.
        o.commission_at_rate = true;
        out.push_back(std::move(o));
    }
    return out;
}

}  // namespace parsers

namespace parsers_spot {

ApiResult<std::vector<Order>> parse_trades_history(const bj::value& doc, const AssetMap& assets,
                                                   const std::vector<Symbol>& symbols, std::int64_t since_ms) {
    const bj::object* root = doc.if_object();
    const bj::value* result = root != nullptr ? jr::field(*root, "result") : nullptr;
    const bj::value* trades = result != nullptr && result->is_object() ? jr::field(result->get_object(), "trades") : nullptr;
    if (trades == nullptr || !trades->is_object()) return tl::unexpected(jr::parse_error("TradesHistory: expected result.trades object"));
    // A pair is named by its REST name (XBTUSD) or by Kraken's asset codes run together (XXBTZUSD).
    auto pair_symbol = [&](std::string_view pair) -> std::optional<Symbol> {
        for (const Symbol& s : symbols) {
            if (pair == exchange::kraken::spot_pair(s)) return s;
            for (std::size_t cut = 1; cut < pair.size(); ++cut) {
                auto b = assets.find(std::string(pair.substr(0, cut)));
                auto q = assets.find(std::string(pair.substr(cut)));
                if (b != assets.end() && q != assets.end() && b->second == s.base && q->second == s.quote) return s;
            }
        }
        return std::nullopt;
    };
    std::vector<Order> out;
    for (const auto& kv : trades->get_object()) {
        const bj::object* t = kv.value().if_object();
        if (t == nullptr) continue;
        const auto pair = jr::text_field(*t, "pair");
        if (!pair) continue;
        auto sym = pair_symbol(*pair);
        if (!sym) continue;
        const auto secs = jr::number_or_text(jr::field(*t, "time"));
        if (!secs) continue;
        const auto ts = static_cast<std::int64_t>(std::llround(*secs * 1000.0));
        if (ts < since_ms) continue;
        Order o = fill_order(std::move(*sym), ts);
        o.product = spot_trade_product(*t);
        o.order_id = std::string(jr::text_field(*t, "ordertxid").value_or(""));
        o.trade_id = std::string(kv.key());
        o.side = jr::text_field(*t, "type") == std::optional<std::string_view>("sell") ? primitives::Side::Sell
                                                                                      : primitives::Side::Buy;
        o.size = o.filled_size = o.last_executed_size = number_or_zero(*t, "vol");
        o.price = o.last_executed_price = o.avg_price = number_or_zero(*t, "price");
        o.commission_size = number_or_zero(*t, "fee");
        o.commission_asset = o.symbol.quote;  // Kraken charges spot fees in the quote by default
        o.trade_is_maker_side = jr::boolean_field(*t, "maker").value_or(false);
        out.push_back(std::move(o));
    }
    return out;
}

}  // namespace parsers_spot

namespace parsers {

std::optional<std::string> next_fills_page(const bj::value& doc, std::int64_t since_ms) {
    const bj::object* root = doc.if_object();
    const bj::array* fills = root != nullptr ? jr::array_field(*root, "fills") : nullptr;
    if (fills == nullptr || fills->size() < static_cast<std::size_t>(kFillsPageRows)) return std::nullopt;
    const bj::object* oldest = fills->back().if_object();
    if (oldest == nullptr) return std::nullopt;
    const bj::value* time = jr::field(*oldest, "fillTime");
    const auto text = jr::text(time);
    // Older pages hold nothing the gap wants once this one reaches back past its start.
    if (!text || parse_time_ms(time) < since_ms) return std::nullopt;
    return std::string(*text);
}

}  // namespace parsers

namespace parsers_spot {

std::optional<std::int64_t> next_trades_offset(const bj::value& doc, std::int64_t offset) {
    const bj::object* root = doc.if_object();
    const bj::value* result = root != nullptr ? jr::field(*root, "result") : nullptr;
    const bj::object* r = result != nullptr ? result->if_object() : nullptr;
    if (r == nullptr) return std::nullopt;
    const bj::value* trades = jr::field(*r, "trades");
    const std::size_t rows = trades != nullptr && trades->is_object() ? trades->get_object().size() : 0;
    const auto count = jr::integer_field(*r, "count");
    const std::int64_t next = offset + static_cast<std::int64_t>(rows);
    if (rows == 0 || !count || next >= *count) return std::nullopt;
    return next;
}

}  // namespace parsers_spot

namespace client {

boost::asio::awaitable<ApiResult<std::vector<Order>>> get_fills(KrakenFuturesClient client, std::vector<Symbol> symbols,
                                                                std::int64_t since_ms) {
    // Newest first, a page at a time: each next page ends before the oldest fill of the last.
    auto fetch = [&](const std::string& last_fill_time) -> boost::asio::awaitable<ApiResult<api::paging::Page<Order>>> {
        api::QueryParams query;
        if (!last_fill_time.empty()) query.emplace_back("lastFillTime", last_fill_time);
        auto doc = co_await send_request(client, "GET", "/api/v3/fills", std::move(query), true);
        if (!doc) co_return tl::unexpected(std::move(doc.error()));
        api::paging::Page<Order> page;
        page.next = parsers::next_fills_page(*doc, since_ms);
        auto fills = parsers::parse_fills(*doc, symbols, since_ms);
        if (!fills) co_return tl::unexpected(std::move(fills.error()));
        page.items = std::move(*fills);
        co_return page;
    };
    co_return co_await api::paging::read_pages<Order>("get_user_trades", kFillsMaxPages, std::string(), fetch);
}

}  // namespace client

namespace client_spot {

boost::asio::awaitable<ApiResult<std::vector<Order>>> get_trades_history(KrakenSpotClient client,
                                                                         parsers_spot::AssetMap assets,
                                                                         std::vector<Symbol> symbols,
                                                                         std::int64_t since_ms) {
    // Newest first, 50 at a time: the next page is the next offset, until the count is reached.
    auto fetch = [&](std::int64_t offset) -> boost::asio::awaitable<ApiResult<api::paging::Page<Order, std::int64_t>>> {
        api::QueryParams params{{"start", std::to_string(since_ms / 1000)}};
        if (offset > 0) params.emplace_back("ofs", std::to_string(offset));
        auto doc = co_await private_request(client, "TradesHistory", std::move(params));
        if (!doc) co_return tl::unexpected(std::move(doc.error()));
        api::paging::Page<Order, std::int64_t> page;
        page.next = parsers_spot::next_trades_offset(*doc, offset);
        auto fills = parsers_spot::parse_trades_history(*doc, assets, symbols, since_ms);
        if (!fills) co_return tl::unexpected(std::move(fills.error()));
        page.items = std::move(*fills);
        co_return page;
    };
    co_return co_await api::paging::read_pages<Order>("get_user_trades", kTradesMaxPages, std::int64_t{0}, fetch);
}

}  // namespace client_spot

}  // namespace corvanite::kraken
