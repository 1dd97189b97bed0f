#include "exchange_lib/api/fee_paid.hpp"
#include "exchange_lib/api/okx/trades.hpp"

#include <algorithm>
#include <utility>

#include "exchange_lib/api/okx/parse_common.hpp"
#include "exchange_lib/api/okx/user_events.hpp"
#include "exchange_lib/api/paging.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"

namespace corvanite::okx {

namespace {
namespace bj = boost::json;
using namespace parsers::detail;
using primitives::Order;

ApiResult<Order> read_fill(const bj::value& v, const primitives::Symbol& symbol) {
    const bj::object* o = v.if_object();
    if (o == nullptr) return tl::unexpected(ApiError::parse("fill is not an object"));
    const auto trade_id = jr::text_field(*o, "tradeId");
    const auto ord_id = jr::text_field(*o, "ordId");
    const auto side = jr::text_field(*o, "side");
    const auto size = decimal_member(*o, "fillSz");
    const auto price = decimal_member(*o, "fillPx");
    const auto fee = decimal_member(*o, "fee");
    const auto ts = integer_member(*o, "ts");
    if (!trade_id || trade_id->empty()) return tl::unexpected(jr::missing("tradeId"));
    if (!ord_id) return tl::unexpected(jr::missing("ordId"));
    if (!side || (*side != "buy" && *side != "sell")) return tl::unexpected(jr::missing("side"));
    if (!size) return tl::unexpected(jr::missing("fillSz"));
    if (!price) return tl::unexpected(jr::missing("fillPx"));
    if (!ts) return tl::unexpected(jr::missing("ts"));

    Order fill;
    fill.symbol = symbol;
    fill.product = user::inst_type_product(*o);
    fill.order_id = std::string(*ord_id);
    fill.client_order_id = std::string(jr::text_field(*o, "clOrdId").value_or(""));
    fill.trade_id = std::string(*trade_id);
    fill.side = *side == "buy" ? primitives::Side::Buy : primitives::Side::Sell;
    fill.status = primitives::OrderStatus::other("Fill");
    fill.last_executed_size = *size;
    fill.last_executed_price = *price;
    // OKX writes a charge as a negative fee and a rebate as a positive one, as in the pushes.
    fill.commission_size = api::fee_paid(fee, true);
    if (const auto ccy = jr::text_field(*o, "feeCcy"); ccy && !ccy->empty()) {
        fill.commission_asset = primitives::Asset::lowercased(*ccy);
    }
    fill.trade_is_maker_side = jr::text_field(*o, "execType") == std::optional<std::string_view>("M");
    fill.realized_profit = decimal_member(*o, "fillPnl").value_or(0.0);
    const auto fill_time = integer_member(*o, "fillTime");
    fill.last_update_ts_ms = fill_time.value_or(*ts);
    fill.info_source = primitives::InfoSource::QueryOrderApi;
    return fill;
}

}  // namespace

namespace parsers {

ApiResult<FillPage> parse_fills(const bj::value& envelope, const primitives::Symbol& symbol) {
    auto data = data_array(envelope);
    if (!data) return tl::unexpected(std::move(data.error()));
    FillPage page;
    page.fills.reserve((*data)->size());
    for (const bj::value& v : **data) {
        auto fill = read_fill(v, symbol);
        if (!fill) return tl::unexpected(std::move(fill.error()));
        page.fills.push_back(std::move(*fill));
        if (const bj::object* o = v.if_object()) page.oldest_bill_id = std::string(jr::text_field(*o, "billId").value_or(""));
    }
    return page;
}

}  // namespace parsers

namespace client {

boost::asio::awaitable<ApiResult<std::vector<Order>>> get_fills(OkxClient client, primitives::Symbol symbol,
                                                                primitives::InstrumentKind kind, std::int64_t begin_ms) {
    // Newest first; a full page is followed by the fills before its oldest bill.
    auto fetch = [&](const std::string& after) -> boost::asio::awaitable<ApiResult<api::paging::Page<Order>>> {
        api::QueryParams params{{"instType", kind == primitives::InstrumentKind::Spot ? "SPOT" : "SWAP"},
                                {"instId", exchange::okx::symbol_to_native(symbol, kind)},
                                {"begin", jr::integer_text(begin_ms)},
                                {"limit", jr::integer_text(kFillPageLimit)}};
        if (!after.empty()) params.emplace_back("after", after);
        auto env = co_await send_request(client, "/api/v5/trade/fills", std::move(params), true, true);
        if (!env) co_return tl::unexpected(std::move(env.error()));
        auto page = parsers::parse_fills(*env, symbol);
        if (!page) co_return tl::unexpected(std::move(page.error()));
        api::paging::Page<Order> out;
        const bool full = static_cast<int>(page->fills.size()) >= kFillPageLimit;
        out.items = std::move(page->fills);
        if (full && !page->oldest_bill_id.empty()) out.next = std::move(page->oldest_bill_id);
        co_return out;
    };
    co_return co_await api::paging::read_pages<Order>("get_user_trades", kFillMaxPages, std::string(), fetch);
}

}  // namespace client

}  // namespace corvanite::okx
