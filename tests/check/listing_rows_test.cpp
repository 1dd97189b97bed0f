// The rows of `check instrument` and `check open-orders` as exact JSON text: native symbols per
// entry, number forms, the symbol filter, the byte order of an entry's rows, open-order rows.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/json_text/json_text.hpp"
#include "executor/pub_cli/check/listings.hpp"

namespace corvanite::check_test {
namespace {

namespace json = boost::json;
using primitives::InstrumentInfo;
using primitives::InstrumentKind;
using primitives::OpenOrder;
using primitives::OrderStatus;
using primitives::OrderType;
using primitives::Symbol;
using primitives::TimeInForce;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

InstrumentInfo info(Symbol s, InstrumentKind kind, double tick, double lot, double min_size = 0.001,
                    double min_notional = 5, double contract_value = 1) {
    InstrumentInfo i;
    i.instrument = {std::move(s), kind};
    i.tick_size = tick;
    i.lot_size = lot;
    i.min_order_size = min_size;
    i.min_notional = min_notional;
    i.contract_value = contract_value;
    i.delivery_ts_ms = 1735286400000;  // never shown
    i.price_sig_figs = 5;              // never shown
    return i;
}

std::string row_text(const std::string& entry, const InstrumentInfo& i) {
    if (entry == "binance-futures" || entry == "binance-spot") {
        const auto ex = entry == "binance-spot" ? primitives::Exchange::Binance : primitives::Exchange::BinanceFutures;
        auto rows = pub_cli::check::instrument_rows(
            entry, {pub_cli::check::native_instrument_pair(i.instrument.symbol, i, ex)});
        return json_text::compact(rows.at(0));
    }
    return json_text::compact(pub_cli::check::venue_instrument_row(entry, i.instrument.symbol, i));
}

TEST(InstrumentRows, EachEntryWritesItsNativeSymbolAndTheNumberForms) {
    struct Case {
        std::string entry;
        InstrumentInfo info;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"binance-futures", info({"btc", "usdt"}, InstrumentKind::Perpetual, 0.1, 0.001, 0.001, 100, 1),
         R"({"exchange":"binance-futures","symbol":"BTCUSDT","kind":"Perpetual","tick_size":0.1,"lot_size":0.001,)"
         R"("min_order_size":0.001,"min_notional":100.0,"contract_value":1.0})"},
        {"binance-futures", info({"xau", "usdt"}, InstrumentKind::TradFiPerpetual, 0.01, 0.001),
         R"({"exchange":"binance-futures","symbol":"XAUUSDT","kind":"TradFiPerpetual","tick_size":0.01,)"
         R"("lot_size":0.001,"min_order_size":0.001,"min_notional":5.0,"contract_value":1.0})"},
        // A pair quoted in BTC: tiny steps in exponent form, whole ones with ".0".
        {"binance-spot", info({"eth", "btc"}, InstrumentKind::Spot, 0.00000001, 1, 0.0001, 0.0001),
         R"({"exchange":"binance-spot","symbol":"ETHBTC","kind":"Spot","tick_size":1e-8,"lot_size":1.0,)"
         R"("min_order_size":0.0001,"min_notional":0.0001,"contract_value":1.0})"},
        {"binance-spot", info({"wbtc", "btc"}, InstrumentKind::Spot, 0.00001, 0.00001, 0.00001, kNaN),
         R"({"exchange":"binance-spot","symbol":"WBTCBTC","kind":"Spot","tick_size":0.00001,"lot_size":0.00001,)"
         R"("min_order_size":0.00001,"min_notional":null,"contract_value":1.0})"},
        {"okx-swap", info({"btc", "usdt"}, InstrumentKind::Swap, 0.1, 0.01, 0.01, 0, 0.01),
         R"({"exchange":"okx-swap","symbol":"BTC-USDT-SWAP","kind":"Swap","tick_size":0.1,"lot_size":0.01,)"
         R"("min_order_size":0.01,"min_notional":0.0,"contract_value":0.01})"},
        {"okx-spot", info({"eth", "btc"}, InstrumentKind::Spot, 0.00001, 0.000001, 0.0001, 0, kInf),
         R"({"exchange":"okx-spot","symbol":"ETH-BTC","kind":"Spot","tick_size":0.00001,"lot_size":1e-6,)"
         R"("min_order_size":0.0001,"min_notional":0.0,"contract_value":null})"},
        // The usdc perpetual under the text its orders go to.
        {"bybit-perp", info({"btc", "usdc"}, InstrumentKind::Perpetual, 0.5, 0.001),
         R"({"exchange":"bybit-perp","symbol":"BTCPERP","kind":"Perpetual","tick_size":0.5,"lot_size":0.001,)"
         R"("min_order_size":0.001,"min_notional":5.0,"contract_value":1.0})"},
        {"bybit-spot", info({"eth", "btc"}, InstrumentKind::Spot, 0.000001, 0.0001, 0.0001, 1e16, 2.5e-7),
         R"({"exchange":"bybit-spot","symbol":"ETHBTC","kind":"Spot","tick_size":1e-6,"lot_size":0.0001,)"
         R"("min_order_size":0.0001,"min_notional":1e16,"contract_value":2.5e-7})"},
        {"kraken-spot", info({"btc", "usd"}, InstrumentKind::Spot, 0.1, 1e-8),
         R"({"exchange":"kraken-spot","symbol":"XBT/USD","kind":"Spot","tick_size":0.1,"lot_size":1e-8,)"
         R"("min_order_size":0.001,"min_notional":5.0,"contract_value":1.0})"},
        {"kucoin-spot", info({"btc", "usdt"}, InstrumentKind::Spot, 0.1, 1e-8),
         R"({"exchange":"kucoin-spot","symbol":"BTC-USDT","kind":"Spot","tick_size":0.1,"lot_size":1e-8,)"
         R"("min_order_size":0.001,"min_notional":5.0,"contract_value":1.0})"},
        {"kucoin-futures", info({"btc", "usdt"}, InstrumentKind::Perpetual, 0.1, 1),
         R"({"exchange":"kucoin-futures","symbol":"XBTUSDTM","kind":"Perpetual","tick_size":0.1,"lot_size":1.0,)"
         R"("min_order_size":0.001,"min_notional":5.0,"contract_value":1.0})"},
        {"hyperliquid-perp", info({"btc", "usdc"}, InstrumentKind::Perpetual, 1, 0.00001),
         R"({"exchange":"hyperliquid-perp","symbol":"BTC","kind":"Perpetual","tick_size":1.0,"lot_size":0.00001,)"
         R"("min_order_size":0.001,"min_notional":5.0,"contract_value":1.0})"},
        {"orderly-acme", info({"eth", "usdc"}, InstrumentKind::Swap, 0.01, 0.001),
         R"({"exchange":"orderly-acme","symbol":"PERP_ETH_USDC","kind":"Swap","tick_size":0.01,"lot_size":0.001,)"
         R"("min_order_size":0.001,"min_notional":5.0,"contract_value":1.0})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry + " " + c.expected);
        EXPECT_EQ(row_text(c.entry, c.info), c.expected);
    }
    EXPECT_TRUE(pub_cli::check::instrument_rows("binance-spot", {}).empty());
}

std::vector<json::value> rows_of(const std::vector<json::value>& symbols) {
    std::vector<json::value> rows;
    for (const auto& s : symbols) {
        json::object row;
        row["exchange"] = "e";
        if (!s.is_null()) row["symbol"] = s;
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string symbols_text(const std::vector<json::value>& rows) {
    std::string out;
    for (const auto& r : rows) {
        if (!out.empty()) out += ' ';
        const json::value* s = r.as_object().if_contains("symbol");
        out += s ? json_text::compact(*s) : "-";
    }
    return out;
}

TEST(InstrumentRows, FilterIgnoresCaseOnBothSidesAndDropsRowsWithoutTextSymbol) {
    const std::vector<json::value> input = {"BTCUSDT", "ETHBTC", "XBT/USD", "btc-usdt", 7, nullptr, "BTCPERP"};
    struct Case {
        std::string needle;
        std::string kept;
    };
    const std::vector<Case> cases = {
        {"", R"("BTCUSDT" "ETHBTC" "XBT/USD" "btc-usdt" "BTCPERP")"},
        {"btc", R"("BTCUSDT" "ETHBTC" "btc-usdt" "BTCPERP")"},
        {"xbt", R"("XBT/USD")"},
        {"usdc", ""},
        {"perp", R"("BTCPERP")"},
        {"t/u", R"("XBT/USD")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.needle);
        auto rows = rows_of(input);
        pub_cli::check::filter_rows_by_symbol(rows, c.needle);
        EXPECT_EQ(symbols_text(rows), c.kept);
    }
}

TEST(InstrumentRows, AnEntrysRowsSortByTheBytesOfTheirSymbolStably) {
    struct Case {
        std::vector<json::value> in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {{"ETHUSDT", "BTCUSDT", "btcusdt"}, R"("BTCUSDT" "ETHUSDT" "btcusdt")"},
        {{"BTCUSDT", "BTC-USDT", "BTCUSD"}, R"("BTC-USDT" "BTCUSD" "BTCUSDT")"},
        {{"ETH-USDT-SWAP", "ETH-USDT", "ETH_USDT", "ETHUSDT"}, R"("ETH-USDT" "ETH-USDT-SWAP" "ETHUSDT" "ETH_USDT")"},
        {{"AAVEUSDT", "1000PEPEUSDT"}, R"("1000PEPEUSDT" "AAVEUSDT")"},
        // Missing and non-text symbols sort as "" and keep their order.
        {{"A", nullptr, 5, "B"}, R"(- 5 "A" "B")"},
        {{"\xc3\xa9", "z"}, "\"z\" \"\xc3\xa9\""},
        {{}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        auto rows = rows_of(c.in);
        pub_cli::check::sort_by_symbol_key(rows);
        EXPECT_EQ(symbols_text(rows), c.out);
    }
    // Equal symbols keep their input order, long lists included.
    std::vector<json::value> rows;
    for (int i = 0; i < 40; ++i) {
        json::object row;
        row["symbol"] = i % 2 == 0 ? "B" : "A";
        row["n"] = i;
        rows.push_back(std::move(row));
    }
    pub_cli::check::sort_by_symbol_key(rows);
    for (int i = 0; i < 40; ++i) {
        const int expected = i < 20 ? 2 * i + 1 : 2 * (i - 20);
        EXPECT_EQ(rows[static_cast<std::size_t>(i)].as_object().at("n").as_int64(), expected);
    }
}

OpenOrder order() {
    OpenOrder o;
    o.symbol = {"eth", "usdt"};
    o.order_id = "8389765";
    o.client_order_id = "";
    o.side = primitives::Side::Buy;
    o.size = 100;
    o.price = 2500.5;
    o.filled_size = 0.25;
    o.status = OrderStatus::PartiallyFilled;
    o.order_type = OrderType::Limit;
    o.time_in_force = TimeInForce::Gtc;
    o.reduce_only = false;
    o.avg_price = 2500.5;
    o.create_ts_ms = 1700000000000;
    o.last_update_ts_ms = -1;
    return o;
}

TEST(OpenOrderRows, FourteenMembersWithRawVenueTextsInOtherForm) {
    EXPECT_EQ(json_text::compact(pub_cli::check::open_order_row(order())),
              R"({"symbol":"ethusdt","order_id":"8389765","client_order_id":"","side":"BUY","size":100.0,)"
              R"("price":2500.5,"filled_size":0.25,"status":"PartiallyFilled","order_type":"Limit",)"
              R"("time_in_force":"Gtc","reduce_only":false,"avg_price":2500.5,"create_ts_ms":1700000000000,)"
              R"("last_update_ts_ms":-1})");

    OpenOrder o = order();
    o.side = primitives::Side::Sell;
    o.status = OrderStatus::other("NEW_\"ADL\"");
    o.order_type = OrderType::other("STOP\\MARKET");
    o.time_in_force = TimeInForce::other(std::string("G\tT\nX\0", 6));
    o.reduce_only = true;
    o.avg_price = kNaN;
    EXPECT_EQ(json_text::compact(pub_cli::check::open_order_row(std::move(o))),
              R"J({"symbol":"ethusdt","order_id":"8389765","client_order_id":"","side":"SELL","size":100.0,)J"
              R"J("price":2500.5,"filled_size":0.25,"status":"Other(\"NEW_\\\"ADL\\\"\")",)J"
              R"J("order_type":"Other(\"STOP\\\\MARKET\")","time_in_force":"Other(\"G\\tT\\nX\\0\")",)J"
              R"J("reduce_only":true,"avg_price":null,"create_ts_ms":1700000000000,"last_update_ts_ms":-1})J");

    struct Case {
        OrderStatus status;
        std::string text;
    };
    for (const Case& c : std::vector<Case>{{OrderStatus::New, "New"},
                                           {OrderStatus::Filled, "Filled"},
                                           {OrderStatus::Canceled, "Canceled"},
                                           {OrderStatus::Expired, "Expired"},
                                           {OrderStatus::other("\x01"), "Other(\"\\u{1}\")"}}) {
        EXPECT_EQ(pub_cli::check::open_enum_text(c.status), c.text);
    }
    EXPECT_EQ(pub_cli::check::open_enum_text(TimeInForce(TimeInForce::PostOnly)), "PostOnly");
    EXPECT_EQ(pub_cli::check::open_enum_text(OrderType(OrderType::Market)), "Market");
}

}  // namespace
}  // namespace corvanite::check_test
