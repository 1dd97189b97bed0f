#include "exchange_lib/api/kucoin/fills.hpp"

#include <string>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/api/kucoin/endpoints.hpp"
#include "exchange_lib/api/paging.hpp"
#include "exchange_lib/json_text/json_text.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"

namespace corvanite::kucoin {

namespace asio = boost::asio;
namespace bj = boost::json;
namespace jr = api::json_read;
using primitives::Order;

namespace {

constexpr std::string_view kFillsLogTarget = "exchange_lib::api::kucoin";

std::optional<Order> read_fill(const bj::object& row, bool spot) {
    const auto native = jr::text_field(row, "symbol");
    auto symbol = !native ? std::nullopt
                          : (spot ? exchange::kucoin::spot_symbol_from_native(*native)
                                  : exchange::kucoin::futures_symbol_from_native(*native));
    const auto side = jr::text_field(row, "side");
    const auto price = jr::number_or_text(jr::field(row, "price"));
    const auto size = jr::number_or_text(jr::field(row, "size"));
    const auto trade_id = jr::text_field(row, "tradeId");
    const auto order_id = jr::text_field(row, "orderId");
    if (!symbol || !side || (*side != "buy" && *side != "sell") || !price || !size || !trade_id || !order_id) {
        return std::nullopt;
    }
    // Futures rows carry the trade time in nanoseconds; spot rows only createdAt (ms).
    std::int64_t ts = jr::integer_field(row, "createdAt").value_or(0);
    if (!spot) {
        if (const auto ns = jr::integer_field(row, "tradeTime")) ts = *ns / 1000000;
    }
    Order f;
    f.symbol = std::move(*symbol);
    f.order_id = std::string(*order_id);
    f.trade_id = std::string(*trade_id);
    f.side = *side == "sell" ? primitives::Side::Sell : primitives::Side::Buy;
    f.size = *size;
    f.filled_size = *size;
    f.last_executed_size = *size;
    f.price = *price;
    f.last_executed_price = *price;
    f.avg_price = *price;
    f.status = primitives::OrderStatus::PartiallyFilled;
    f.order_type = primitives::OrderType::Limit;
    f.original_order_type = primitives::OrderType::Limit;
    f.commission_size = jr::number_or_text(jr::field(row, "fee")).value_or(0.0);
    if (const auto cur = jr::text_field(row, "feeCurrency")) f.commission_asset = primitives::Asset::lowercased(*cur);
    f.trade_is_maker_side = jr::text_field(row, "liquidity") == std::optional<std::string_view>("maker");
    f.create_ts_ms = ts;
    f.last_update_ts_ms = ts;
    f.info_source = primitives::InfoSource::QueryOrderApi;
    if (spot) f.product = parsers_spot::trade_type_product(row);
    return f;
}

}  // namespace

ApiResult<FillPage> parse_fills(const bj::value& data, bool spot) {
    const bj::object* o = data.if_object();
    const bj::array* items = o != nullptr ? jr::array_field(*o, "items") : nullptr;
    if (items == nullptr) return tl::unexpected(primitives::ApiError::parse("fills: missing items array"));
    FillPage page;
    page.current_page = jr::integer_field(*o, "currentPage");
    page.total_page = jr::integer_field(*o, "totalPage");
    for (const bj::value& item : *items) {
        const bj::object* row = item.if_object();
        std::optional<Order> f = row != nullptr ? read_fill(*row, spot) : std::nullopt;
        if (!f) {
            log::warn(kFillsLogTarget, "kucoin fill row skipped: unreadable", {{"row", json_text::compact(item)}});
            continue;
        }
        page.fills.push_back(std::move(*f));
    }
    return page;
}

asio::awaitable<ApiResult<std::vector<Order>>> get_fills(const KucoinClient& client, primitives::Symbol symbol, bool spot,
                                                         std::int64_t since_ms) {
    const std::string native =
        spot ? exchange::kucoin::spot_symbol_to_native(symbol) : exchange::kucoin::symbol_to_native(symbol);
    // Numbered pages, until the current one is the last the answer counts.
    auto fetch = [&](std::int64_t page) -> asio::awaitable<ApiResult<api::paging::Page<Order, std::int64_t>>> {
        api::QueryParams query{{"symbol", native}, {"startAt", std::to_string(since_ms)}};
        if (spot) query.push_back({"tradeType", "TRADE"});
        query.push_back({"currentPage", std::to_string(page)});
        query.push_back({"pageSize", "100"});
        auto op = send_request(client, "GET", "/api/v1/fills", std::move(query), std::nullopt, true);
        auto reply = co_await std::move(op);
        if (!reply) co_return tl::unexpected(std::move(reply.error()));
        auto parsed = parse_fills(*reply, spot);
        if (!parsed) co_return tl::unexpected(std::move(parsed.error()));
        api::paging::Page<Order, std::int64_t> out;
        out.items = std::move(parsed->fills);
        const std::int64_t current = parsed->current_page.value_or(page);
        if (current < parsed->total_page.value_or(current)) out.next = page + 1;
        co_return out;
    };
    co_return co_await api::paging::read_pages<Order>("get_user_trades", kMaxOrderPages, std::int64_t{1}, fetch);
}

}  // namespace corvanite::kucoin
