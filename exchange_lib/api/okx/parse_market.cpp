#include "exchange_lib/api/okx/parse_market.hpp"

#include <algorithm>

#include "exchange_lib/api/okx/parse_common.hpp"
#include "exchange_lib/market_state/quotes.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"

namespace corvanite::okx::parsers {

using namespace detail;

namespace {

std::optional<double> decimal_entry(const boost::json::array& row, std::size_t i) {
    return jr::decimal_text(&row[i]);
}

}  // namespace

ApiResult<std::vector<Bar>> parse_candles(const boost::json::value& envelope, std::int64_t period_ms) {
    auto data = data_array(envelope);
    if (!data) return tl::unexpected(std::move(data.error()));
    std::vector<Bar> out;
    out.reserve((*data)->size());
    for (const boost::json::value& v : **data) {
        const boost::json::array* row = v.if_array();
        if (row == nullptr || row->size() < 9) continue;
        const auto ts_text = jr::text(&(*row)[0]);
        std::int64_t ts = 0;
        if (!ts_text || integer_text_error(*ts_text, ts)) continue;
        const auto o = decimal_entry(*row, 1), h = decimal_entry(*row, 2), l = decimal_entry(*row, 3),
                   c = decimal_entry(*row, 4), vol = decimal_entry(*row, 5), quote = decimal_entry(*row, 7);
        if (!o || !h || !l || !c || !vol || !quote) continue;
        out.push_back(Bar{*o, *h, *l, *c, *vol, *quote, ts, ts + period_ms});
    }
    std::stable_sort(out.begin(), out.end(), [](const Bar& a, const Bar& b) { return a.open_ts_ms < b.open_ts_ms; });
    return out;
}

ApiResult<std::unordered_map<Symbol, BookTicker>> parse_tickers(const boost::json::value& envelope) {
    auto data = data_array(envelope);
    if (!data) return tl::unexpected(std::move(data.error()));
    std::unordered_map<Symbol, BookTicker> out;
    for (const boost::json::value& v : **data) {
        const boost::json::object* t = v.if_object();
        if (t == nullptr) continue;
        const auto inst = jr::text_field(*t, "instId");
        auto symbol = inst ? exchange::okx::symbol_from_native(*inst) : std::nullopt;
        if (!symbol) continue;
        const auto bid = decimal_member(*t, "bidPx"), ask = decimal_member(*t, "askPx"),
                   bid_sz = decimal_member(*t, "bidSz"), ask_sz = decimal_member(*t, "askSz");
        const auto ts = integer_member(*t, "ts");
        if (!bid || !ask || !bid_sz || !ask_sz || !ts) continue;
        market_state::admit_quote(out, *symbol, BookTicker{*bid, *ask, *bid_sz, *ask_sz, std::nullopt, *ts});
    }
    return out;
}

ApiResult<Instruments> parse_instruments(const boost::json::value& envelope, InstrumentKind kind) {
    auto data = data_array(envelope);
    if (!data) return tl::unexpected(std::move(data.error()));
    Instruments out;
    for (const boost::json::value& v : **data) {
        const boost::json::object* i = v.if_object();
        if (i == nullptr) continue;
        const auto inst = jr::text_field(*i, "instId");
        auto symbol = inst ? exchange::okx::symbol_from_native(*inst) : std::nullopt;
        if (!symbol) continue;
        // Suspended, pre-open and expired instruments cannot be traded.
        if (const auto state = jr::text_field(*i, "state"); state && *state != "live") continue;
        if (kind != InstrumentKind::Spot && jr::text_field(*i, "ctType") != std::optional<std::string_view>("linear"))
            continue;
        const auto tick = decimal_member(*i, "tickSz"), lot = decimal_member(*i, "lotSz"),
                   min = decimal_member(*i, "minSz");
        if (!tick || !lot || !min) continue;
        const auto code = jr::integer_field(*i, "instIdCode");
        if (!code || *code < 0) continue;
        InstrumentInfo info;
        info.instrument = primitives::Instrument{*symbol, kind};
        info.tick_size = *tick;
        info.lot_size = *lot;
        info.min_order_size = *min;
        info.min_notional = 0.0;
        info.contract_value = decimal_member(*i, "ctVal").value_or(1.0);
        info.delivery_ts_ms = integer_member(*i, "expTime").value_or(0);
        out.codes.insert_or_assign(*symbol, *code);
        out.infos.insert_or_assign(std::move(*symbol), std::move(info));
    }
    return out;
}

}  // namespace corvanite::okx::parsers
