// One account, several products: the records an account-wide private stream carries for the
// account's other products reach no executor of this product, whatever venue read them; the
// executor's own product still reaches it. Each row feeds a venue's own reader with the frames
// that venue documents, then hands every event to an executor of the row's product. The REST
// rows do the same with the lists read over REST: positions, open orders and fills.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/api/aster/parsers.hpp"
#include "exchange_lib/api/binance/parse_account.hpp"
#include "exchange_lib/api/binance/parse_order.hpp"
#include "exchange_lib/api/bitget/parsers.hpp"
#include "exchange_lib/api/bitget/trades.hpp"
#include "exchange_lib/api/bitget/user_events.hpp"
#include "exchange_lib/api/bybit/parse_account.hpp"
#include "exchange_lib/api/bybit/parse_order.hpp"
#include "exchange_lib/api/bybit/trades.hpp"
#include "exchange_lib/api/bybit/user_events.hpp"
#include "exchange_lib/api/deribit/parsers.hpp"
#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/api/gateio/parse_spot.hpp"
#include "exchange_lib/api/gateio/user_events.hpp"
#include "exchange_lib/api/hyperliquid/parsers.hpp"
#include "exchange_lib/api/kraken/parse.hpp"
#include "exchange_lib/api/kraken/stream_frames.hpp"
#include "exchange_lib/api/kraken/trades.hpp"
#include "exchange_lib/api/kucoin/fills.hpp"
#include "exchange_lib/api/kucoin/parsers.hpp"
#include "exchange_lib/api/okx/parse_account.hpp"
#include "exchange_lib/api/orderly/orders.hpp"
#include "exchange_lib/api/orderly/parsers.hpp"
#include "exchange_lib/api/okx/parse_order.hpp"
#include "exchange_lib/api/okx/trades.hpp"
#include "exchange_lib/api/okx/user_events.hpp"
#include "exchange_lib/json_text/json_text.hpp"
#include "exchange_lib/primitives/exchange/registry.hpp"
#include "exchange_lib/ws_stream/user_data_stream/hyperliquid.hpp"
#include "executor/api_module/fill_recovery.hpp"
#include "executor/api_module/hyperliquid.hpp"
#include "executor/api_module/placed_ids.hpp"
#include "executor/user_stream_manager/aster.hpp"
#include "executor/user_stream_manager/binance.hpp"
#include "executor/user_stream_manager/bitget.hpp"
#include "executor/user_stream_manager/bybit.hpp"
#include "executor/user_stream_manager/deribit.hpp"
#include "executor/user_stream_manager/gateio.hpp"
#include "executor/user_stream_manager/hyperliquid.hpp"
#include "executor/user_stream_manager/kraken.hpp"
#include "executor/user_stream_manager/kucoin.hpp"
#include "executor/user_stream_manager/okx.hpp"
#include "executor/user_stream_manager/orderly.hpp"
#include "tests/conformance/table_rows.hpp"
#include "tests/engine/handler_fixture.hpp"
#include "tests/support/fixture.hpp"

namespace corvanite::conformance::scope_test {

namespace ev = events::ev;
using events::ExecutorEvent;
using events::Product;
using primitives::Exchange;
using Events = std::vector<ExecutorEvent>;
using Read = std::function<Events(const std::string& frame)>;

boost::json::value doc(const std::string& text) { return json_text::parse(text).value(); }

// Whether a venue's private stream carries more than one product of the account. A new venue
// must be placed here, and then given rows below when it does.
bool account_wide(Exchange venue) {
    switch (venue) {
        case Exchange::Okx:          // balance_and_position: every instrument type
        case Exchange::Hyperliquid:  // perpetual and spot coins on the same channels
        case Exchange::Gateio:       // spot.orders: spot, margin and cross-margin accounts
        case Exchange::Bybit:        // order, execution, position: every category
        case Exchange::Bitget:       // unified account: every category
        case Exchange::KrakenFutures:  // perpetual, inverse and fixed-maturity contracts together
            return true;
        case Exchange::BinanceFutures:  // the listen key of the futures account only
        case Exchange::Binance:         // the spot account's own stream
        case Exchange::Aster:           // futures and spot listen keys apart
        case Exchange::Orderly:         // perpetuals only
        case Exchange::Kucoin:          // futures and spot hosts apart
        case Exchange::Kraken:          // the spot account's own stream
        case Exchange::Deribit:         // subscribed per kind and currency
            return false;
    }
    return true;
}

struct Row {
    const char* name;
    Exchange venue;
    Product own;                        // as the executor kind declares it
    Read read;                          // the venue's own reader for that executor
    std::vector<std::string> foreign;   // another product's order and fill frames
    std::vector<std::string> foreign_ids;
    std::string own_order;              // an order of the executor's product
    std::string own_id;
};

// ---- Hyperliquid: one address, perpetual coins and spot coins --------------------------

const corvanite::hyperliquid::CoinMap kSpotCoins{{"@107", primitives::Symbol{"hype", "usdc"}},
                                                 {"PURR/USDC", primitives::Symbol{"purr", "usdc"}}};

std::string hl_order(std::string_view coin, std::string_view cloid) {
    return std::string(R"({"channel":"orderUpdates","data":[{"order":{"coin":")") + std::string(coin) +
           R"(","side":"B","limitPx":"29792.0","sz":"5.0","oid":91490942,"timestamp":1681247412573,"origSz":"5.0","cloid":")" +
           std::string(cloid) + R"("},"status":"open","statusTimestamp":1681247412573}]})";
}
std::string hl_fill(std::string_view coin, std::string_view cloid) {
    return std::string(R"({"channel":"userFills","data":{"isSnapshot":false,"user":"0x0000000000000000000000000000000000000001","fills":[{"coin":")") +
           std::string(coin) +
           R"(","px":"29792.0","sz":"0.1","side":"B","time":1681247412573,"startPosition":"0","dir":"Open Long","closedPnl":"0.0","hash":"0x00","oid":91490942,"crossed":false,"fee":"0.01","tid":118906512037719,"feeToken":"USDC","cloid":")" +
           std::string(cloid) + R"("}]}})";
}
Read hl_reader(bool spot) {
    return [spot](const std::string& frame) {
        return user_data_stream::hyperliquid::dispatch(doc(frame), spot, false,
                                                       spot ? kSpotCoins : corvanite::hyperliquid::CoinMap{})
            .events;
    };
}
user_stream_manager::HyperliquidKind hl_kind(primitives::InstrumentKind market) {
    user_stream_manager::HyperliquidKind k;
    k.market = market;
    return k;
}

// ---- Bybit: one unified account, every category on the same topics --------------------

std::string bybit_order(std::string_view category, std::string_view symbol, std::string_view link) {
    return std::string(R"({"id":"5923240c6880ab-c59f","topic":"order","creationTime":1672364262474,"data":[{"category":")") +
           std::string(category) + R"(","symbol":")" + std::string(symbol) +
           R"(","orderId":"5cf98598-39a7-459e-97bf-76ca765ee020","side":"Buy","orderType":"Limit","price":"27000.5","qty":"0.2","timeInForce":"PostOnly","orderStatus":"New","orderLinkId":")" +
           std::string(link) +
           R"(","reduceOnly":false,"cumExecQty":"0","cumExecFee":"0","avgPrice":"","createdTime":"1672364262444","updatedTime":"1672364262457","feeCurrency":""}]})";
}
std::string bybit_fill(std::string_view category, std::string_view symbol, std::string_view link) {
    return std::string(R"({"topic":"execution","id":"386825804_BTCUSDT_140612148849382","creationTime":1746270400355,"data":[{"category":")") +
           std::string(category) + R"(","symbol":")" + std::string(symbol) +
           R"(","execFee":"0.02","execId":"0ab1bdf7-4219-438b-b30a-32ec863018f7","execPrice":"27000.5","execQty":"0.1","execType":"Trade","orderId":"5cf98598-39a7-459e-97bf-76ca765ee020","orderLinkId":")" +
           std::string(link) + R"(","orderType":"Limit","side":"Buy","execTime":"1746270400353","isMaker":true,"feeCurrency":"USDT"}]})";
}
Read bybit_reader(bool spot) {
    return [spot, parser = std::make_shared<api::FrameParser>()](const std::string& frame) {
        return user_data_stream::bybit::dispatch_text(*parser, frame, {}, spot);
    };
}

// ---- OKX: orders and balance_and_position of every instrument type ---------------------

std::string okx_order(std::string_view inst_type, std::string_view inst_id, std::string_view cl_ord_id) {
    return std::string(R"({"arg":{"channel":"orders","instType":"ANY","uid":"614488474791936"},"data":[{"accFillSz":"0","avgPx":"","cTime":"1692091553500","clOrdId":")") +
           std::string(cl_ord_id) +
           R"(","execType":"","fillFee":"0","feeCcy":"USDT","fillPx":"","fillSz":"","instId":")" + std::string(inst_id) +
           R"(","instType":")" + std::string(inst_type) +
           R"(","ordId":"612523212345678902","ordType":"limit","pnl":"0","px":"30165.3","reduceOnly":"false","side":"buy","state":"live","sz":"3","tdMode":"cross","uTime":"1692091553500"}]})";
}
std::string okx_filled(std::string_view inst_type, std::string_view inst_id, std::string_view cl_ord_id) {
    return std::string(R"({"arg":{"channel":"orders","instType":"ANY","uid":"614488474791936"},"data":[{"accFillSz":"0.01","avgPx":"30165.3","cTime":"1692091553412","clOrdId":")") +
           std::string(cl_ord_id) +
           R"(","execType":"M","fillFee":"-0.0009049","feeCcy":"USDT","fillPx":"30165.3","fillSz":"0.01","instId":")" +
           std::string(inst_id) + R"(","instType":")" + std::string(inst_type) +
           R"(","ordId":"612523212345678901","ordType":"post_only","pnl":"0","px":"30165.3","reduceOnly":"false","side":"buy","state":"filled","sz":"0.01","tdMode":"cross","tradeId":"10","uTime":"1692091553453"}]})";
}
Read okx_reader(bool spot) {
    return [spot](const std::string& frame) { return okx::user::dispatch(doc(frame), {}, spot); };
}

// ---- Bitget unified account: one stream, every category --------------------------------

std::string uta_order(std::string_view category, std::string_view symbol, std::string_view client_oid) {
    return std::string(R"({"action":"snapshot","arg":{"instType":"UTA","topic":"order"},"data":[{"category":")") +
           std::string(category) + R"(","symbol":")" + std::string(symbol) +
           R"(","orderId":"1288888888888888888","clientOid":")" + std::string(client_oid) +
           R"(","price":"60000","qty":"0.01","holdMode":"one_way_mode","side":"buy","tradeSide":"open","orderType":"limit","timeInForce":"gtc","orderStatus":"live","cumExecQty":"0","avgPrice":"0","createdTime":"1730000000000","updatedTime":"1730000000000"}],"ts":1730000000001})";
}
std::string uta_fill(std::string_view category, std::string_view symbol, std::string_view client_oid) {
    return std::string(R"({"action":"snapshot","arg":{"instType":"UTA","topic":"fill"},"data":[{"category":")") +
           std::string(category) + R"(","orderId":"1288888888888888888","clientOid":")" + std::string(client_oid) +
           R"(","execId":"1299999999999999999","symbol":")" + std::string(symbol) +
           R"(","orderType":"limit","side":"buy","execPrice":"60000","execQty":"0.01","execValue":"600","tradeScope":"maker","feeDetail":[{"feeCoin":"USDT","fee":"0.12"}],"createdTime":"1730000000000","updatedTime":"1730000000000","execPnl":"0"}],"ts":1730000000001})";
}
Read uta_futures_reader() {
    return [](const std::string& frame) { return bitget::user::uta::dispatch_futures(doc(frame)).value_or(Events{}); };
}

// ---- Gate.io: the spot channels carry every account type of the user --------------------

std::string gate_order(std::string_view account, std::string_view text) {
    return std::string(R"({"time":1694655225,"time_ms":1694655225315,"channel":"spot.orders","event":"update","result":[{"id":"399123456","text":")") +
           std::string(text) +
           R"(","create_time":"1694655225","update_time":"1694655225","currency_pair":"BTC_USDT","type":"limit","account":")" +
           std::string(account) +
           R"(","side":"sell","amount":"0.0001","price":"26253.3","time_in_force":"gtc","left":"0.0001","filled_total":"0","avg_deal_price":"0","fee":"0","fee_currency":"USDT","point_fee":"0","gt_fee":"0","create_time_ms":"1694655225315","update_time_ms":"1694655225315","user":3497082,"event":"put","finish_as":"open"}]})";
}
Read gate_spot_reader() {
    return [](const std::string& frame) { return gateio::user::dispatch(doc(frame), true, {}, 1694655225315); };
}

// ---- Kraken futures: one account's multi-collateral, inverse and fixed contracts ---------

std::string kraken_order(std::string_view instrument, std::string_view cli_ord_id) {
    return std::string(R"({"feed":"open_orders","order":{"instrument":")") + std::string(instrument) +
           R"(","time":1567702877410,"last_update_time":1567702877410,"qty":304.0,"filled":0.0,"limit_price":10640.0,"stop_price":0.0,"type":"limit","order_id":"59302619-41d2-4f0b-941f-7e7914760ad3","cli_ord_id":")" +
           std::string(cli_ord_id) + R"(","direction":0,"reduce_only":false},"is_cancel":false,"reason":"new_placed_order_by_user"})";
}
std::string kraken_fill(std::string_view instrument, std::string_view cli_ord_id) {
    return std::string(R"({"feed":"fills","username":"DemoUser","fills":[{"instrument":")") + std::string(instrument) +
           R"(","time":1600256966528,"price":364.65,"seq":100,"buy":true,"qty":5000.0,"remaining_order_qty":0.0,"order_id":"3696d19b-3226-46bd-993d-a9a7aacc8fbc","cli_ord_id":")" +
           std::string(cli_ord_id) +
           R"(","fill_id":"c14ee7cb-ad4d-4a65-bbd3-bd7d2ed2e5b5","fill_type":"maker","fee_paid":-0.00009142,"fee_currency":"BTC","taker_order_type":"ioc","order_type":"limit"}]})";
}
std::string kraken_positions() {
    return R"({"feed":"open_positions","account":"DemoUser","positions":[{"instrument":"PI_XBTUSD","balance":500.0,"entry_price":7706.0,"mark_price":7706.1,"index_price":7706.3,"pnl":0.0}]})";
}
Read kraken_futures_reader() {
    return [state = std::make_shared<kraken::frames::FuturesUserState>()](const std::string& frame) {
        return state->handle(doc(frame), 1600256966528);
    };
}

std::vector<Row> rows() {
    using primitives::InstrumentKind;
    const std::string perp_id = "0x00000000000000000000000000000001";
    const std::string spot_id = "0x00000000000000000000000000000002";
    return {
        {"HyperliquidPerpetual", Exchange::Hyperliquid, hl_kind(InstrumentKind::Perpetual).product(), hl_reader(false),
         {hl_order("@107", spot_id), hl_fill("@107", spot_id), hl_order("PURR/USDC", spot_id)},
         {spot_id}, hl_order("BTC", perp_id), perp_id},
        {"HyperliquidSpot", Exchange::Hyperliquid, hl_kind(InstrumentKind::Spot).product(), hl_reader(true),
         {hl_order("BTC", perp_id), hl_fill("BTC", perp_id)},
         {perp_id}, hl_order("@107", spot_id), spot_id},
        {"BybitLinear", Exchange::Bybit, user_stream_manager::BybitLinearKind{}.product(), bybit_reader(false),
         {bybit_order("spot", "BTCUSDT", "cv-spot"), bybit_fill("spot", "BTCUSDT", "cv-spot"),
          bybit_order("inverse", "BTCUSD", "cv-inverse")},
         {"cv-spot", "cv-inverse"}, bybit_order("linear", "BTCUSDT", "cv-lin"), "cv-lin"},
        {"BybitSpot", Exchange::Bybit, user_stream_manager::BybitSpotKind{}.product(), bybit_reader(true),
         {bybit_order("linear", "BTCUSDT", "cv-lin"), bybit_fill("linear", "BTCUSDT", "cv-lin")},
         {"cv-lin"}, bybit_order("spot", "BTCUSDT", "cv-spot"), "cv-spot"},
        {"OkxSwap", Exchange::Okx, user_stream_manager::OkxSwapKind{}.product(), okx_reader(false),
         {okx_order("MARGIN", "BTC-USDT", "cm"), okx_filled("FUTURES", "BTC-USDT-250328", "cf"),
          okx_order("SWAP", "BTC-USD-SWAP", "ci")},
         {"cm", "cf", "ci"}, okx_order("SWAP", "BTC-USDT-SWAP", "cs"), "cs"},
        {"OkxSpot", Exchange::Okx, user_stream_manager::OkxSpotKind{}.product(), okx_reader(true),
         {okx_order("MARGIN", "BTC-USDT", "cm"), okx_filled("MARGIN", "BTC-USDT", "cm")},
         {"cm"}, okx_order("SPOT", "BTC-USDT", "cs"), "cs"},
        {"BitgetUnifiedFutures", Exchange::Bitget, user_stream_manager::BitgetFuturesKind{}.product(), uta_futures_reader(),
         {uta_order("margin", "BTCUSDT", "m1"), uta_fill("margin", "BTCUSDT", "m1"), uta_order("coin-futures", "BTCUSD", "c1"),
          uta_fill("coin-futures", "BTCUSD", "c1"), uta_order("spot", "BTCUSDT", "s1")},
         {"m1", "c1", "s1"}, uta_order("usdt-futures", "BTCUSDT", "f1"), "f1"},
        {"KrakenFutures", Exchange::KrakenFutures, user_stream_manager::KrakenFuturesKind{}.product(),
         kraken_futures_reader(),
         {kraken_order("PI_XBTUSD", "k-inverse"), kraken_fill("PI_XBTUSD", "k-inverse"), kraken_order("FF_XBTUSD_240628", "k-fixed"),
          kraken_positions()},
         {"k-inverse", "k-fixed"}, kraken_order("PF_XBTUSD", "k-perp"), "k-perp"},
        {"GateioSpot", Exchange::Gateio, user_stream_manager::GateioSpotKind{}.product(), gate_spot_reader(),
         {gate_order("margin", "t-margin"), gate_order("cross_margin", "t-cross")},
         {"t-margin", "t-cross"}, gate_order("spot", "t-spot"), "t-spot"},
    };
}

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class AccountScope : public ticket_executor::test::HandlerTest, public ::testing::WithParamInterface<Row> {};

TEST_P(AccountScope, OtherProductsReachNoExecutorAndAreNeverCanceled) {
    const Row& row = GetParam();
    registry::register_symbol(Exchange::Bybit, "BTCUSDT", primitives::Symbol{"btc", "usdt"});
    exec.product = row.own;
    const auto positions_before = exec.positions;

    std::size_t foreign_records = 0;
    for (const std::string& frame : row.foreign) {
        for (const ExecutorEvent& e : row.read(frame)) {
            if (events::product_of(e) != Product::Any) ++foreign_records;
            handle(e);
        }
    }
    // The readers did read the other product's records: it is the scope that keeps them out.
    EXPECT_GT(foreign_records, 0u);
    for (const std::string& id : row.foreign_ids) EXPECT_EQ(exec.orders.find(id), nullptr) << id;
    EXPECT_EQ(sent(), std::vector<std::string>{});
    EXPECT_EQ(exec.positions, positions_before);

    // The executor's own product: an order it does not know is adopted and canceled.
    for (const ExecutorEvent& e : row.read(row.own_order)) handle(e);
    EXPECT_NE(exec.orders.find(row.own_id), nullptr);
    EXPECT_EQ(sent(), std::vector<std::string>{"Cancel " + row.own_id});
}

INSTANTIATE_TEST_SUITE_P(Venues, AccountScope, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

TEST(AccountScopeTable, EveryVenueWithAnAccountWideStreamHasRows) {
    const std::vector<Row> table = rows();
    for (const Exchange venue : table_rows::all_venues()) {
        EXPECT_EQ(table_rows::has_row(table, venue), account_wide(venue)) << primitives::exchange_name(venue);
    }
}

// ---- REST: the lists read at warm-up, on each account refresh, for the open-order snapshot
// and to read back missed fills. Each venue's own readers over an answer it documents that
// holds another product beside the executor's; the lists are posted as the framework posts them.

struct Lists {
    events::PositionMap positions;
    std::vector<primitives::OpenOrder> orders;
    std::vector<primitives::Order> fills;
};

Events as_posted(Lists lists) {
    Events out;
    out.emplace_back(ev::PositionSnapshot{std::move(lists.positions)});
    out.emplace_back(ev::OpenOrdersSnapshot{std::move(lists.orders)});
    auto [tx, rx] = events::event_channel();
    api_module::post_recovered_fills(tx, std::move(lists.fills));
    while (auto e = rx.try_recv()) out.push_back(std::move(*e));
    return out;
}

template <class T>
T ok(primitives::ApiResult<T> got) {
    EXPECT_TRUE(got.has_value()) << (got ? std::string() : got.error().message());
    return got ? std::move(*got) : T{};
}

boost::json::value answer(std::string_view venue, std::string_view name) {
    return doc(test_support::fixture_text(venue, name));
}

using Sizes = std::map<primitives::Symbol, double>;

struct RestRow {
    const char* name;
    Exchange venue;
    Product own;
    std::function<Lists()> read;        // the venue's own REST readers
    Sizes own_positions;                // the executor's positions after the list
    std::vector<std::string> foreign;   // another product's orders in the open-order list
    std::string own_order;              // an order of the executor's product nobody here placed
    std::size_t foreign_fills = 0;      // fills of another product in the fill list
};

Lists kraken_futures_lists() {
    return {ok(kraken::parsers::parse_open_positions(answer("kraken", "http_openpositions_mixed.json"))),
            ok(kraken::parsers::parse_open_orders(answer("kraken", "http_openorders_mixed.json"))),
            ok(kraken::parsers::parse_fills(answer("kraken", "http_fills_mixed.json"),
                                            {primitives::Symbol{"btc", "usd"}}, 0))};
}

Lists okx_lists() {
    return {ok(okx::parsers::parse_positions(answer("okx", "rest_scope_positions.json"))),
            ok(okx::parsers::parse_open_orders(answer("okx", "rest_scope_orders_pending.json"))),
            ok(okx::parsers::parse_fills(answer("okx", "rest_scope_fills.json"), primitives::Symbol{"btc", "usdt"})).fills};
}

// The "result" of a venue answer wrapped as {"retCode":0,"result":{..}}.
boost::json::value result_of(std::string_view venue, std::string_view name) {
    return answer(venue, name).as_object().at("result");
}

template <class T>
void append(std::vector<T>& into, std::vector<T> more) {
    into.insert(into.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// One unified account: its linear and spot lists name the same BTCUSDT.
Lists bybit_lists() {
    Lists l{ok(bybit::parsers::parse_positions(result_of("bybit", "http_position_list.json"))),
            ok(bybit::parsers::parse_open_orders(result_of("bybit", "rest_scope_orders_linear.json"), false)),
            ok(bybit::parsers::parse_execution_page(result_of("bybit", "http_execution_list.json"), false)).fills};
    append(l.orders, ok(bybit::parsers::parse_open_orders(result_of("bybit", "rest_scope_orders_spot.json"), true)));
    append(l.fills, ok(bybit::parsers::parse_execution_page(result_of("bybit", "rest_scope_execution_spot.json"), true)).fills);
    return l;
}

// A unified account: its lists name every category of the account.
Lists bitget_unified_lists() {
    const auto data = [](std::string_view name) { return answer("bitget", name).as_object().at("data"); };
    return {bitget::parsers_uta::parse_positions(data("rest_scope_uta_positions.json")),
            bitget::parsers_uta::parse_open_orders(data("rest_scope_uta_unfilled.json")).orders,
            ok(bitget::parse_fills(data("rest_scope_uta_fills.json"), bitget::BitgetAccountMode::Uta, false))};
}

// Asked for no account, the spot open-order list holds the margin accounts' orders too.
Lists gateio_spot_lists() {
    return {{}, ok(gateio::parsers_spot::parse_open_orders(answer("gateio", "rest_scope_spot_open_orders.json"))), {}};
}

// One currency's lists hold the spot pair BTC_USDC beside the perpetual BTC_USDC-PERPETUAL.
Lists deribit_lists() {
    const auto result = [](std::string_view name) { return answer("deribit", name).as_object().at("result"); };
    Lists l{ok(deribit::parsers::parse_positions(result("http_positions.json"))),
            ok(deribit::parsers::parse_open_orders(result("rest_scope_open_orders.json"))), {}};
    const boost::json::value trades = result("rest_scope_user_trades.json");
    for (const auto& t : trades.as_object().at("trades").as_array()) {
        if (auto f = deribit::parsers::parse_fill(t.as_object(), primitives::InfoSource::QueryOrderApi)) l.fills.push_back(*f);
    }
    return l;
}

// A spot account's lists hold its cross and isolated margin orders and fills beside the spot ones.
Lists kucoin_spot_lists() {
    const auto data = [](std::string_view name) { return answer("kucoin", name).as_object().at("data"); };
    return {{}, ok(kucoin::parsers_spot::parse_open_orders(data("rest_scope_spot_orders.json"))).orders,
            ok(kucoin::parse_fills(data("rest_scope_spot_fills.json"), true)).fills};
}

// One address: the open orders and the fills hold its perpetual and spot coins together.
Lists hyperliquid_lists() {
    Lists l{ok(hyperliquid::parsers::parse_positions(answer("hyperliquid", "http_clearinghouse_state.json"))),
            ok(hyperliquid::parsers::parse_open_orders(answer("hyperliquid", "rest_scope_frontend_open_orders.json"),
                                                       kSpotCoins)),
            {}};
    const boost::json::value fills = answer("hyperliquid", "rest_scope_user_fills.json");
    for (const auto& f : fills.as_array()) {
        if (auto fill = api_module::hyperliquid::read_back_fill(f, kSpotCoins)) l.fills.push_back(std::move(*fill));
    }
    return l;
}

// A USD-M account lists its quarterly delivery contracts beside the perpetuals.
Lists binance_futures_lists() {
    return {ok(binance::parsers::parse_position_risk(answer("binance", "rest_scope_position_risk.json"))),
            ok(binance::parsers::parse_futures_open_orders(answer("binance", "rest_scope_open_orders.json"))), {}};
}

// Aster answers in Binance's shape, read by the same open-order reader.
Lists aster_lists() {
    return {ok(aster::parsers::parse_position_risk(answer("binance", "rest_scope_position_risk.json"))),
            ok(binance::parsers::parse_futures_open_orders(answer("binance", "rest_scope_open_orders.json"))), {}};
}

// Orderly names each symbol's product by its prefix (PERP_, SPOT_).
Lists orderly_lists() {
    return {ok(orderly::parsers::parse_positions(answer("orderly", "rest_scope_positions.json"))).positions,
            ok(orderly::parsers::parse_orders(answer("orderly", "rest_scope_orders.json"))).orders,
            ok(orderly::parsers::parse_trades(answer("orderly", "rest_scope_trades.json"))).fills};
}

// The spot account lists its margin orders (leverage other than "none") and its margin trades
// (an opening one with its position status, a closing one) beside the spot ones.
Lists kraken_spot_lists() {
    const kraken::parsers_spot::AssetMap assets{{"XXBT", "btc"}, {"ZUSD", "usd"}};
    return {{}, ok(kraken::parsers_spot::parse_open_orders(answer("kraken", "spot_open_orders_margin.json"))),
            ok(kraken::parsers_spot::parse_trades_history(answer("kraken", "spot_trades_history_margin.json"), assets,
                                                          {primitives::Symbol{"btc", "usd"}}, 0))};
}

std::vector<RestRow> rest_rows() {
    const primitives::Symbol btc_usd{"btc", "usd"};
    const primitives::Symbol btc_usdt{"btc", "usdt"};
    return {
        {"KrakenFutures", Exchange::KrakenFutures, user_stream_manager::KrakenFuturesKind{}.product(), kraken_futures_lists,
         Sizes{{btc_usd, 0.01}}, {"manual-inverse", "manual-fixed"}, "stray-perpetual", 2},
        {"KrakenSpot", Exchange::Kraken, Product::Spot, kraken_spot_lists, Sizes{},
         {"kraken-margin-1"}, "kraken-stray-spot", 2},
        {"BybitLinear", Exchange::Bybit, user_stream_manager::BybitLinearKind{}.product(), bybit_lists,
         Sizes{{btc_usdt, -0.3}, {primitives::Symbol{"eth", "usdt"}, 1.5}}, {"bybit-spot-1"}, "bybit-stray-linear", 1},
        {"BitgetUnifiedFutures", Exchange::Bitget, user_stream_manager::BitgetFuturesKind{}.product(), bitget_unified_lists,
         Sizes{{btc_usdt, 0.01}}, {"bitget-margin-1"}, "bitget-stray-futures", 1},
        {"GateioSpot", Exchange::Gateio, user_stream_manager::GateioSpotKind{}.product(), gateio_spot_lists, Sizes{},
         {"t-margin-1", "t-cross-1"}, "t-stray-spot", 0},
        {"DeribitPerpetual", Exchange::Deribit, user_stream_manager::DeribitKind{}.product(), deribit_lists,
         Sizes{{primitives::Symbol{"btc", "usdc"}, 0.5}, {primitives::Symbol{"eth", "usdc"}, -0.1}}, {"deribit-spot-1"},
         "deribit-stray-perp", 1},
        {"KucoinSpot", Exchange::Kucoin, user_stream_manager::KucoinSpotKind{}.product(), kucoin_spot_lists, Sizes{},
         {"kucoin-margin-1", "kucoin-isolated-1"}, "kucoin-stray-spot", 1},
        {"HyperliquidPerpetual", Exchange::Hyperliquid, hl_kind(primitives::InstrumentKind::Perpetual).product(),
         hyperliquid_lists, Sizes{{primitives::Symbol{"eth", "usdc"}, 0.0335}},
         {"0x00000000000000000000000000000002", "0x00000000000000000000000000000004"},
         "0x00000000000000000000000000000003", 1},
        {"BinanceFutures", Exchange::BinanceFutures, user_stream_manager::BinanceFuturesKind{}.product(),
         binance_futures_lists, Sizes{{btc_usdt, -0.25}}, {"web-delivery"}, "x-cv-stray", 0},
        {"AsterPerpetual", Exchange::Aster, Product::Perpetual, aster_lists, Sizes{{btc_usdt, -0.25}}, {"web-delivery"},
         "x-cv-stray", 0},
        {"OrderlyPerpetual", Exchange::Orderly, user_stream_manager::OrderlyKind{}.product(), orderly_lists,
         Sizes{{primitives::Symbol{"btc", "usdc"}, -5.0}, {primitives::Symbol{"eth", "usdc"}, 1.0}}, {"orderly-spot-1"},
         "orderly-stray-perp", 1},
        {"OkxSwap", Exchange::Okx, user_stream_manager::OkxSwapKind{}.product(), okx_lists, Sizes{{btc_usdt, -3.0}},
         {"okx-futures-1", "okx-margin-1"}, "okx-stray-swap", 1},
    };
}

void PrintTo(const RestRow& row, std::ostream* os) { *os << row.name; }

class RestScope : public ticket_executor::test::HandlerTest, public ::testing::WithParamInterface<RestRow> {};

TEST_P(RestScope, OtherProductsListedOverRestReachNoExecutor) {
    const RestRow& row = GetParam();
    exec.product = row.own;
    exec.positions.clear();
    const Events posted = as_posted(row.read());

    // The readers did name the other product: it is the framework's scope that keeps it out.
    std::size_t foreign_fills = 0;
    for (const ExecutorEvent& e : posted) {
        if (std::holds_alternative<ev::OrderFill>(e) && !events::in_scope(e, row.own)) ++foreign_fills;
    }
    EXPECT_EQ(foreign_fills, row.foreign_fills);
    for (const ExecutorEvent& e : posted) handle(e);

    Sizes positions;
    for (const auto& [symbol, p] : exec.positions) positions.emplace(symbol, p.size);
    EXPECT_EQ(positions, row.own_positions);
    for (const std::string& id : row.foreign) EXPECT_EQ(exec.orders.find(id), nullptr) << id;
    EXPECT_EQ(sent(), std::vector<std::string>{"Cancel " + row.own_order});
}

INSTANTIATE_TEST_SUITE_P(Venues, RestScope, ::testing::ValuesIn(rest_rows()),
                         [](const ::testing::TestParamInfo<RestRow>& info) { return std::string(info.param.name); });

// Every venue's REST readers have a row; a new venue must be given one. Binance spot's account
// endpoints list the spot account alone (margin has endpoints of its own).
TEST(RestScopeTable, EveryVenueHasARestRow) {
    const std::vector<RestRow> table = rest_rows();
    for (const Exchange venue : table_rows::all_venues()) {
        if (venue == Exchange::Binance) continue;
        EXPECT_TRUE(table_rows::has_row(table, venue)) << primitives::exchange_name(venue);
    }
}

// ---- one account, two executors of this daemon ----------------------------------------

class TwoExecutorsOneAccount : public ticket_executor::test::HandlerTest {
protected:
    // The other executor: only its adapter matters, which sends (and records) its orders.
    std::pair<events::EventSender, events::EventReceiver> other_channel = events::event_channel();
    api_module::ApiModule other{api_module::scripted::Adapter(
        io.ex(), api_module::ApiSettings{}, other_channel.first,
        [](ws_api::TaskInputs) -> boost::asio::awaitable<void> { co_return; }, false)};

    TwoExecutorsOneAccount() { other.set_owner("scope-other-entry"); }

    std::string place_from_other(std::string id) {
        primitives::OrderRequest request{id, ticket_executor::test::kBtc, primitives::TimeInForce::PostOnly, 1.0, 100.0,
                                         primitives::Side::Buy, false};
        EXPECT_TRUE(other.submit_order(std::move(request)));
        return id;
    }
    static primitives::OpenOrder open(std::string id, Product product = Product::Any) {
        primitives::OpenOrder o;
        o.symbol = ticket_executor::test::kBtc;
        o.client_order_id = std::move(id);
        o.size = 1.0;
        o.price = 100.0;
        o.status = primitives::OrderStatus::New;
        o.product = product;
        return o;
    }
};

TEST_F(TwoExecutorsOneAccount, NeitherAdoptsNorCancelsTheOthersOrders) {
    exec.product = Product::Perpetual;
    const std::string theirs = place_from_other("scope-theirs-1");
    handle(ev::OrderUpdate{std::make_unique<primitives::Order>(
        ticket_executor::test::order(theirs, primitives::OrderStatus::New))});
    EXPECT_EQ(exec.orders.find(theirs), nullptr);
    EXPECT_EQ(sent(), std::vector<std::string>{});

    // The account's open-order list: the other executor's order, another product's order and an
    // order nobody here placed; only the last is this executor's to cancel.
    handle(ev::OpenOrdersSnapshot{{open(theirs), open("scope-spot-1", Product::Spot), open("scope-stray-1")}});
    EXPECT_EQ(sent(), std::vector<std::string>{"Cancel scope-stray-1"});

    // An unknown order no executor of this daemon sent is still a zombie.
    handle(ev::OrderUpdate{std::make_unique<primitives::Order>(
        ticket_executor::test::order("scope-stray-2", primitives::OrderStatus::New))});
    EXPECT_NE(exec.orders.find("scope-stray-2"), nullptr);
    EXPECT_EQ(sent(), std::vector<std::string>{"Cancel scope-stray-2"});
}

TEST(PlacedIds, AnEndedOrderIsForgottenOnlyAfterTheOthersHadTimeToSeeItEnd) {
    api_module::PlacedIds sent;
    const std::uint64_t a = sent.owner_for("aster-perp");
    const std::uint64_t b = sent.owner_for("aster-perp-v1");
    EXPECT_NE(a, b);
    EXPECT_EQ(sent.owner_for("aster-perp"), a);  // a restarted executor is the same owner
    sent.note_sent(a, "o1");
    sent.note_sent(a, "o2");
    EXPECT_TRUE(sent.sent_by_other(b, "o1"));
    EXPECT_FALSE(sent.sent_by_other(a, "o1"));  // its own unknown orders stay its zombies
    EXPECT_FALSE(sent.sent_by_other(b, "never-sent"));
    // Only the sender can end an order.
    sent.note_closed(b, "o1", 1000);
    sent.note_closed(a, "o1", 1000);
    sent.note_closed(a, "o2", 1000 + api_module::PlacedIds::kClosedGraceMs);
    EXPECT_TRUE(sent.sent_by_other(b, "o1"));
    sent.note_closed(a, "none", 1001 + api_module::PlacedIds::kClosedGraceMs);
    EXPECT_FALSE(sent.sent_by_other(b, "o1"));
    EXPECT_TRUE(sent.sent_by_other(b, "o2"));
    EXPECT_EQ(sent.size(), 1u);
}

// Many orders of two executors, most ended and forgotten in turn, through a register that
// starts small and grows: every id still kept is found with its owner, every forgotten one is
// gone, and a late second end of one order does not hold it longer.
TEST(PlacedIds, KeepsEveryLiveIdThroughGrowthAndForgetting) {
    api_module::PlacedIds sent(4);
    const std::uint64_t a = sent.owner_for("kucoin-futures");
    const std::uint64_t b = sent.owner_for("kucoin-futures-2");
    const auto id = [](int i) { return "cv17025555340" + std::to_string(100000 + i); };
    constexpr int kOrders = 3000;
    for (int i = 0; i < kOrders; ++i) sent.note_sent(i % 2 == 0 ? a : b, id(i));
    // Every third order ends at its own time; the rest stay live.
    for (int i = 0; i < kOrders; i += 3) sent.note_closed(i % 2 == 0 ? a : b, id(i), i);
    sent.note_closed(a, id(0), 2000);  // a second copy of the first end
    const std::int64_t later = 1500 + api_module::PlacedIds::kClosedGraceMs;
    sent.note_closed(a, "none", later);  // forgets the ends at or before 1499
    for (int i = 0; i < kOrders; ++i) {
        SCOPED_TRACE(i);
        const bool forgotten = i % 3 == 0 && i < 1500;
        const std::uint64_t owner = i % 2 == 0 ? a : b;
        const std::uint64_t other = owner == a ? b : a;
        EXPECT_EQ(sent.sent_by_other(other, id(i)), !forgotten);
        EXPECT_FALSE(sent.sent_by_other(owner, id(i)));
    }
    EXPECT_EQ(sent.size(), static_cast<std::size_t>(kOrders - 500));
    sent.note_closed(a, "none", 3000 + api_module::PlacedIds::kClosedGraceMs);
    EXPECT_EQ(sent.size(), static_cast<std::size_t>(kOrders - 1000));
}

}  // namespace corvanite::conformance::scope_test
