#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "exchange_lib/primitives/account.hpp"
#include "exchange_lib/primitives/api_error.hpp"
#include "exchange_lib/primitives/debug_text.hpp"
#include "exchange_lib/primitives/instrument.hpp"
#include "exchange_lib/primitives/market_data.hpp"
#include "exchange_lib/primitives/order.hpp"
#include "exchange_lib/primitives/ticket.hpp"

namespace corvanite::primitives {
namespace {

Symbol btc_usdt() { return Symbol{Asset("btc"), Asset("usdt")}; }

TEST(DebugText, FloatsAreShortestRoundTripWithWholeNumbersMarked) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {1.0, "1.0"},
        {0.25, "0.25"},
        {1.5, "1.5"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {-3.0, "-3.0"},
        {0.1, "0.1"},
        {0.1 + 0.2, "0.30000000000000004"},
        {0.0001, "0.0001"},
        {0.00009, "9e-5"},
        {2.5e-5, "2.5e-5"},
        {-2.5e-5, "-2.5e-5"},
        {1e16, "1e16"},
        {1.5e16, "1.5e16"},
        {9999999999999998.0, "9999999999999998.0"},
        {123456.789, "123456.789"},
        {1e300, "1e300"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::nan(""), "NaN"},
    };
    for (const auto& c : cases) EXPECT_EQ(debug_text(c.value), c.text) << c.text;
}

TEST(DebugText, TextsOptionsListsAndIntegers) {
    EXPECT_EQ(debug_text(std::string("a\"b\\c\nd\te\r\x01\x7f")), R"("a\"b\\c\nd\te\r\u{1}\u{7f}")");
    EXPECT_EQ(debug_text(std::string("\x1b")), R"("\u{1b}")");
    EXPECT_EQ(debug_text(std::string("caf\xc3\xa9")), "\"caf\xc3\xa9\"");
    EXPECT_EQ(debug_text(std::optional<std::int64_t>(5000)), "Some(5000)");
    EXPECT_EQ(debug_text(std::optional<double>()), "None");
    EXPECT_EQ(debug_text(std::vector<double>{1.0, 0.5}), "[1.0, 0.5]");
    EXPECT_EQ(debug_text(std::vector<double>{}), "[]");
    EXPECT_EQ(debug_text(std::int64_t{-42}), "-42");
    EXPECT_EQ(debug_text(std::uint64_t{18446744073709551615ULL}), "18446744073709551615");
    EXPECT_EQ(debug_text(true), "true");
}

TEST(DebugText, SharedTypes) {
    EXPECT_EQ(debug_text(Asset("btc")), "Asset(\"btc\")");
    EXPECT_EQ(debug_text(btc_usdt()), "Symbol { base: Asset(\"btc\"), quote: Asset(\"usdt\") }");
    EXPECT_EQ(debug_text(Exchange::BinanceFutures), "BinanceFutures");
    EXPECT_EQ(debug_text(Side::Sell), "Sell");
    EXPECT_EQ(debug_text(InstrumentKind::TradFiPerpetual), "TradFiPerpetual");
    EXPECT_EQ(debug_text(BitgetAccountMode::Uta), "Uta");
    EXPECT_EQ(debug_text(Strategy::SignalV20), "SignalV20");
}

TEST(DebugText, AccountRecords) {
    EXPECT_EQ(debug_text(Balance{1.5, 42}), "Balance { amount: 1.5, update_ts_ms: 42 }");
    EXPECT_EQ(debug_text(Position{-2.0, 30000.5, 7}), "Position { size: -2.0, entry_price: 30000.5, update_ts_ms: 7 }");
    EXPECT_EQ(debug_text(MarginInfo{0.25}), "MarginInfo { ratio: 0.25 }");
    EXPECT_EQ(debug_text(FeeRate{0.0005, 0.00002}), "FeeRate { taker: 0.0005, maker: 2e-5 }");
    FundingFeeRecord f{btc_usdt(), -0.12, Asset("usdt"), 1700000000000, "tx\"1"};
    EXPECT_EQ(debug_text(f),
              "FundingFeeRecord { symbol: Symbol { base: Asset(\"btc\"), quote: Asset(\"usdt\") }, amount: -0.12, "
              "asset: Asset(\"usdt\"), ts_ms: 1700000000000, tran_id: \"tx\\\"1\" }");
}

TEST(DebugText, InstrumentInfoWithAndWithoutSigFigs) {
    InstrumentInfo info{Instrument{btc_usdt(), InstrumentKind::Perpetual}, 0.1, 0.001, 0.001, 5.0, 1.0, 0, 5u};
    EXPECT_EQ(debug_text(info),
              "InstrumentInfo { instrument: Instrument { symbol: Symbol { base: Asset(\"btc\"), quote: "
              "Asset(\"usdt\") }, kind: Perpetual }, tick_size: 0.1, lot_size: 0.001, min_order_size: 0.001, "
              "min_notional: 5.0, contract_value: 1.0, delivery_ts_ms: 0, price_sig_figs: Some(5) }");
    info.price_sig_figs.reset();
    EXPECT_NE(debug_text(info).find("price_sig_figs: None }"), std::string::npos);
}

TEST(DebugText, MarketDataPayloadsPrintUnderTheirVariantNames) {
    DataMsg msg{Exchange::Bybit, btc_usdt(), Bar{1, 2, 0.5, 1.5, 10, 15, 60000, 119999}, 5};
    EXPECT_EQ(debug_text(msg),
              "DataMsg { exchange: Bybit, symbol: Symbol { base: Asset(\"btc\"), quote: Asset(\"usdt\") }, "
              "payload: Candlestick(Bar { open: 1.0, high: 2.0, low: 0.5, close: 1.5, volume: 10.0, "
              "quote_volume: 15.0, open_ts_ms: 60000, close_ts_ms: 119999 }), local_ts_ms: 5 }");

    EXPECT_EQ(debug_text(MarketData(BookTicker{100.5, 101.0, 2.0, 3.0, 77u, 9})),
              "BookTicker(BookTicker { bid: 100.5, ask: 101.0, bid_size: 2.0, ask_size: 3.0, seq_num: Some(77), "
              "ts_ms: 9 })");
    EXPECT_EQ(debug_text(MarketData(Trade{Side::Sell, 10.0, 0.5, 3})),
              "Trade(Trade { side: Sell, price: 10.0, size: 0.5, ts_ms: 3 })");
    EXPECT_EQ(debug_text(MarketData(FundingRate{1, 8, 0.0001, 100.0})),
              "FundingRate(FundingRate { calc_ts_ms: 1, funding_interval_hours: 8, funding_rate: 0.0001, "
              "mark_price: 100.0 })");
    BookL2 book{false, {{1.0, 2.0}}, {}, 0, 12, 11, 10, 4};
    EXPECT_EQ(debug_text(MarketData(book)),
              "BookL2(BookL2 { is_snapshot: false, bids: [BookLevel { price: 1.0, size: 2.0 }], asks: [], "
              "n_level: 0, seq_num: 12, prev_seq_num: 11, first_seq_num: 10, ts_ms: 4 })");
}

TEST(DebugText, OrderRecordsAndOpenCases) {
    EXPECT_EQ(debug_text(OrderStatus(OrderStatus::PartiallyFilled)), "PartiallyFilled");
    EXPECT_EQ(debug_text(OrderStatus::other("PENDING_NEW")), "Other(\"PENDING_NEW\")");
    EXPECT_EQ(debug_text(TimeInForce::other("GTD")), "Other(\"GTD\")");
    EXPECT_EQ(debug_text(InfoSource::CancelOrderApi), "CancelOrderApi");

    OrderRequest req{"c1", btc_usdt(), TimeInForce::PostOnly, 0.5, 30000.0, Side::Buy, true};
    EXPECT_EQ(debug_text(req),
              "OrderRequest { client_order_id: \"c1\", symbol: Symbol { base: Asset(\"btc\"), quote: "
              "Asset(\"usdt\") }, time_in_force: PostOnly, size: 0.5, price: 30000.0, side: Buy, reduce_only: true }");

    Order o;
    o.symbol = btc_usdt();
    o.order_id = "9";
    o.client_order_id = "c1";
    o.order_type = OrderType::other("STOP");
    o.original_order_type = OrderType::Limit;
    o.commission_asset = Asset("bnb");
    o.info_source = InfoSource::WebSocket;
    EXPECT_EQ(debug_text(o),
              "Order { symbol: Symbol { base: Asset(\"btc\"), quote: Asset(\"usdt\") }, order_id: \"9\", "
              "client_order_id: \"c1\", side: Buy, size: 0.0, price: 0.0, status: New, order_type: "
              "Other(\"STOP\"), original_order_type: Limit, filled_size: 0.0, time_in_force: Gtc, reduce_only: "
              "false, commission_size: 0.0, commission_asset: Some(Asset(\"bnb\")), last_executed_size: 0.0, "
              "last_executed_price: 0.0, avg_price: 0.0, trade_is_maker_side: false, realized_profit: 0.0, "
              "create_ts_ms: 0, last_update_ts_ms: 0, info_source: WebSocket }");
}

TEST(DebugText, ApiErrorForms) {
    struct Case {
        ApiError error;
        const char* text;
    };
    const Case cases[] = {
        {ApiError::network("tls \"eof\""), "Network(\"tls \\\"eof\\\"\")"},
        {ApiError::timeout(), "Timeout"},
        {ApiError::rate_limited(5000), "RateLimited { retry_after_ms: Some(5000) }"},
        {ApiError::rate_limited(), "RateLimited { retry_after_ms: None }"},
        {ApiError::service_unavailable(1000), "ServiceUnavailable { retry_after_ms: Some(1000) }"},
        {ApiError::order_not_found(), "OrderNotFound"},
        {ApiError::too_many_orders(), "TooManyOrders"},
        {ApiError::post_only_rejected(), "PostOnlyRejected"},
        {ApiError::insufficient_margin(), "InsufficientMargin"},
        {ApiError::api(-2011, "Unknown order sent."), "Api { code: -2011, msg: \"Unknown order sent.\" }"},
        {ApiError::parse("missing price"), "Parse(\"missing price\")"},
        {ApiError::duplicate_order(51016, "Duplicated clOrdId"), "DuplicateOrder { code: 51016, msg: \"Duplicated clOrdId\" }"},
        // An error read from an HTTP answer shows its status.
        {ApiError::api(-1000, "unknown").set_http_status(500), "Api { code: -1000, msg: \"unknown\", http_status: 500 }"},
        {ApiError::parse("<html>").set_http_status(502), "Parse { text: \"<html>\", http_status: 502 }"},
        {ApiError::rate_limited(1000).set_http_status(429), "RateLimited { retry_after_ms: Some(1000), http_status: 429 }"},
        {ApiError::order_not_found().set_http_status(400), "OrderNotFound { http_status: 400 }"},
    };
    for (const auto& c : cases) EXPECT_EQ(debug_text(c.error), c.text);
}

TEST(DebugText, TicketRecords) {
    PersistedTicket t{
        IncomingTicket{"t-1", btc_usdt(), Strategy::SignalTwap, -1.5, 60000, 10}, true, 0.5, -0.25, false};
    EXPECT_EQ(debug_text(t),
              "PersistedTicket { ticket: IncomingTicket { ticket_id: \"t-1\", symbol: Symbol { base: Asset(\"btc\"), "
              "quote: Asset(\"usdt\") }, strategy: SignalTwap, target_position: -1.5, time_constraint_ms: "
              "Some(60000), created_ts_ms: 10 }, activated: true, init_position: 0.5, executed_position: -0.25, "
              "is_expired: false }");
}

}  // namespace
}  // namespace corvanite::primitives
