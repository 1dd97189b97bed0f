#include "executor/ticket_tca.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <gtest/gtest.h>


#include "exchange_lib/json_text/json_text.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/utils/round.hpp"

namespace corvanite::ticket_tca::ticket_tca_test {
namespace {

using primitives::BookTicker;
using primitives::InstrumentInfo;
using primitives::InstrumentKind;
using primitives::TimeInForce;

const Symbol kBtc{"btc", "usdt"};
constexpr std::int64_t kStart = 1'717'200'000'000;

MarketState market_state(std::optional<std::pair<double, double>> bid_ask, double lot = 0.001, double cv = 1.0) {
    InstrumentInfo info;
    info.instrument = {kBtc, InstrumentKind::Perpetual};
    info.tick_size = 0.1;
    info.lot_size = lot;
    info.min_order_size = lot;
    info.contract_value = cv;
    MarketState m(info);
    if (bid_ask) m.book_ticker = BookTicker{bid_ask->first, bid_ask->second, 1.0, 1.0, std::nullopt, kStart};
    return m;
}

Order fill(std::string coid, Side side, double size, double price, TimeInForce tif = TimeInForce::Gtc,
           std::optional<primitives::Asset> fee_asset = std::nullopt, double fee = 0.0) {
    Order o;
    o.symbol = kBtc;
    o.client_order_id = std::move(coid);
    o.side = side;
    o.last_executed_size = size;
    o.last_executed_price = price;
    o.time_in_force = tif;
    o.commission_asset = std::move(fee_asset);
    o.commission_size = fee;
    return o;
}

struct Tracker {
    TicketTca tca;
    MarketStateMap market;

    // Starts a ticket from 0 to `target` with the book (bid, ask).
    explicit Tracker(double target, std::pair<double, double> book = {99.0, 100.0}, double lot = 0.001) {
        market.emplace(kBtc, market_state(book, lot));
        tca.start_tracking("tkt_1", kBtc, market.at(kBtc), kStart, target, 0.0, false);
    }
    MarketState& m() { return market.at(kBtc); }
    void book(double bid, double ask) { m().book_ticker = BookTicker{bid, ask, 1.0, 1.0, std::nullopt, kStart}; }
};

// ---- the worked examples -------------------------------------------------------------------

TEST(TicketTcaTest, ExecutionCostAgainstTheArrivalTouch) {
    struct Case {
        const char* name;
        double target;
        Side fill_side;
        double fill_price;
        double expected_cost;
    };
    // Buy: arrival ask 100; sell: arrival bid 100. Fills of 2 contracts, contract value 1.
    const Case cases[] = {
        {"buy above the ask is a loss", 2.0, Side::Buy, 100.5, 1.0},
        {"sell above the bid is a gain", -2.0, Side::Sell, 100.5, -1.0},
        {"buy below the ask is a gain", 2.0, Side::Buy, 99.5, -1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tracker t(c.target, c.target > 0 ? std::pair{99.0, 100.0} : std::pair{100.0, 101.0});
        EXPECT_FALSE(t.tca.on_fill(fill("o1", c.fill_side, 2.0, c.fill_price), t.market));
        auto r = t.tca.finalize_complete(kBtc, kStart + 5000, t.m());
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, TcaStatus::Complete);
        EXPECT_DOUBLE_EQ(r->l1_benchmark, 100.0);
        ASSERT_TRUE(r->executed_price);
        EXPECT_DOUBLE_EQ(*r->executed_price, c.fill_price);
        EXPECT_DOUBLE_EQ(r->execution_cost_usd, c.expected_cost);
        EXPECT_EQ(r->unfilled_size, 0.0);
        EXPECT_EQ(r->over_size, 0.0);
        EXPECT_EQ(r->duration_ms, 5000);
        EXPECT_TRUE(t.tca.active().empty());
    }
}

TEST(TicketTcaTest, TwapCountsStartSamplesAndEnd) {
    Tracker t(1.0, {99.0, 100.0});
    t.book(100.0, 101.0);
    t.tca.sample_twap(kBtc, t.m());
    t.book(101.0, 102.0);
    t.tca.sample_twap_all(t.market);  // same sample through the walk over tracked tickets
    t.book(102.0, 103.0);
    auto r = t.tca.finalize(kBtc, kStart + 3000, t.m());
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->twap_benchmark);
    EXPECT_DOUBLE_EQ(*r->twap_benchmark, 101.5);
    EXPECT_EQ(r->status, TcaStatus::Cancel);
    EXPECT_DOUBLE_EQ(*r->end_l1, 103.0);
    EXPECT_DOUBLE_EQ(*r->end_mid, 102.5);
}

TEST(TicketTcaTest, OverFillIsListedAndCompletesAtOnce) {
    log::Capture capture;
    Tracker t(2.0);
    t.tca.on_fill(fill("o1", Side::Buy, 2.0, 100.0), t.market);
    EXPECT_EQ(capture.count("TCA on_fill: over fill"), 0u);
    t.tca.on_fill(fill("o2", Side::Buy, 0.5, 100.0), t.market);
    ASSERT_EQ(capture.count("TCA on_fill: over fill", log::Level::Warn), 1u);
    EXPECT_EQ(capture.find("TCA on_fill: over fill")[0].field("client_order_id"), "o2");

    auto r = t.tca.finalize_complete(kBtc, kStart + 10, t.m());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->over_fills, std::vector<std::string>{"o2"});
    EXPECT_DOUBLE_EQ(r->over_size, 0.5);
    EXPECT_EQ(r->unfilled_size, 0.0);
}

// A spot buy paying its fee in the coin bought fills more than the holding gains: the ticket size
// is a change of the holding, so the fills are held against it net of that fee; a fill past it
// net of the fee still is an over-fill.
TEST(TicketTcaTest, AFeeInTheCoinBoughtIsNoOverFill) {
    struct Case {
        const char* name;
        double target, lot;
        int parts;
        double gross, fee;  // bought in all, and paid of it in the coin bought
        double over_size;
    };
    const Case cases[] = {
        {"net of the fee exactly the ticket", 0.01, 0.0001, 1, 0.0100076, 0.0000076, 0.0},
        {"two parts, each net of its fee", 0.002003, 0.000001, 2, 0.002005, 0.000002, 0.0},
        {"past the ticket net of the fee", 0.01, 0.0001, 1, 0.0110076, 0.0000076, 0.001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log::Capture capture;
        Tracker t(c.target, {99.0, 100.0}, c.lot);
        for (int i = 0; i < c.parts; ++i) {
            const double size = c.gross / c.parts, fee = c.fee / c.parts;
            t.tca.on_fill(fill("o" + std::to_string(i), Side::Buy, size, 100.0, TimeInForce::PostOnly,
                               primitives::Asset("btc"), fee),
                          t.market, size - fee);
        }
        EXPECT_EQ(capture.count("TCA on_fill: over fill"), c.over_size > 0.0 ? 1u : 0u);
        auto r = t.tca.finalize(kBtc, kStart + 10, t.m());
        ASSERT_TRUE(r);
        EXPECT_NEAR(r->fill_size, c.gross, 1e-12);
        EXPECT_NEAR(r->over_size, c.over_size, 1e-12);
        EXPECT_EQ(r->over_fills.empty(), c.over_size == 0.0);
    }
}

// A venue that names a fee in the coin bought to more decimals than 1e-8 (nine on OKX) keeps the
// holding to them, while each move net of the fee is kept to 1e-8: what the moves lost so is no
// over-fill when the venue sits on the target, and a fill past it by a lot still is one.
TEST(TicketTcaTest, AFeeFinerThanTheHoldingsGridLeavesNoOverFill) {
    struct Case {
        const char* name;
        int parts;
        double size, fee;  // of each part: bought, and paid of it in the coin bought
        double over_size;
    };
    // Four buys of 0.001234 each paying 0.000001234: 0.004931064 held at the venue.
    const Case cases[] = {
        {"four parts, the venue on the target", 4, 0.001234, 0.000001234, 0.0},
        {"a fee on the 1e-8 grid: the venue sits 2e-8 past the target", 4, 0.001234, 0.00000123, 0.00000002},
        {"a lot past the target in each part", 4, 0.001235, 0.000001235, 0.00000402},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log::Capture capture;
        Tracker t(0.00493106, {99.0, 100.0}, 0.000001);
        for (int i = 0; i < c.parts; ++i) {
            t.tca.on_fill(fill("o" + std::to_string(i), Side::Buy, c.size, 100.0, TimeInForce::PostOnly,
                               primitives::Asset("btc"), c.fee),
                          t.market, utils::round_1e8(c.size - c.fee));
        }
        auto r = t.tca.finalize(kBtc, kStart + 10, t.m());
        ASSERT_TRUE(r);
        EXPECT_NEAR(r->over_size, c.over_size, 1e-12);
        EXPECT_EQ(r->over_fills.empty(), c.over_size == 0.0);
    }
}

// A spot holding is rarely on the lot grid (an earlier buy's fee came out of the coin): the ticket
// is the move from that holding to the target, and only fills past that move are an over-fill,
// not fills past the move rounded to the lot.
TEST(TicketTcaTest, AHoldingOffTheLotGridIsMeasuredAgainstTheTicketsOwnSize) {
    struct Case {
        const char* name;
        double held;  // the holding's gain, net of the fees paid in the coin
        double over_size;
    };
    // From 0.000999 to 0.006 at a lot of 0.00001: a move of 0.005001, 0.005 in whole lots.
    const Case cases[] = {
        {"ended 1e-8 short of the target", 0.00500099, 0.0},
        {"ended on the target", 0.005001, 0.0},
        {"a thousandth of a lot past the target", 0.00500101, 0.00000001},
        {"a lot past the target", 0.005011, 0.00001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log::Capture capture;
        MarketStateMap market;
        market.emplace(kBtc, market_state(std::pair{64999.9, 65000.0}, 0.00001));
        TicketTca tca;
        tca.start_tracking("tkt_1", kBtc, market.at(kBtc), kStart, 0.006, 0.000999, false);
        // Bought in two parts, each paying its fee in the coin bought: 0.003 less 0.000003, then the rest.
        tca.on_fill(fill("o1", Side::Buy, 0.003, 65000.0, TimeInForce::PostOnly, primitives::Asset("btc"), 0.000003),
                    market, 0.002997);
        const double net = c.held - 0.002997, fee = 0.000002;
        tca.on_fill(fill("o2", Side::Buy, net + fee, 65000.0, TimeInForce::PostOnly, primitives::Asset("btc"), fee),
                    market, net);
        EXPECT_EQ(capture.count("TCA on_fill: over fill"), c.over_size > 0.0 ? 1u : 0u);
        auto r = tca.finalize(kBtc, kStart + 10, market.at(kBtc));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->ticket_size, 0.005);
        EXPECT_NEAR(r->over_size, c.over_size, 1e-12);
        EXPECT_EQ(r->over_fills.empty(), c.over_size == 0.0);
    }
}

// A ticket filled in parts adds up to its size exactly: a binary remainder of the sum is not an
// over-fill, while a fill past the ticket by any part of a lot still is.
TEST(TicketTcaTest, PartFillsAddUpWithoutRemainders) {
    struct Case {
        const char* name;
        double target;
        double lot;
        std::vector<double> parts;
        double fill_size;
        double over_size;
    };
    const Case cases[] = {
        {"29 lots one by one", 0.029, 0.001, std::vector<double>(29, 0.001), 0.029, 0.0},
        {"ten lots of a 0.01 ticket", 0.01, 0.001, std::vector<double>(10, 0.001), 0.01, 0.0},
        {"tenths", 0.3, 0.1, {0.1, 0.1, 0.1}, 0.3, 0.0},
        {"0.1 + 0.2", 0.3, 0.1, {0.1, 0.2}, 0.3, 0.0},
        {"one lot over", 0.029, 0.001, {0.01, 0.01, 0.01}, 0.03, 0.001},
        {"part of a lot over", 3.0, 1.0, {2.0, 1.001}, 3.001, 0.001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log::Capture capture;
        Tracker t(c.target, {99.0, 100.0}, c.lot);
        int n = 0;
        for (double part : c.parts) t.tca.on_fill(fill("o" + std::to_string(n++), Side::Buy, part, 100.0), t.market);
        auto r = t.tca.finalize_complete(kBtc, kStart + 10, t.m());
        ASSERT_TRUE(r);
        EXPECT_EQ(r->fill_size, c.fill_size);
        EXPECT_EQ(r->taker_fill_size, c.fill_size);
        EXPECT_EQ(r->over_size, c.over_size);
        EXPECT_EQ(r->over_fills.size(), c.over_size > 0.0 ? 1u : 0u);
        EXPECT_EQ(capture.count("TCA on_fill: over fill"), c.over_size > 0.0 ? 1u : 0u);
        EXPECT_EQ(r->unfilled_size, 0.0);
        EXPECT_DOUBLE_EQ(r->fill_notional, c.fill_size * 100.0);
    }
}

TEST(TicketTcaTest, WrongSideFillIsListedAndStillCounted) {
    log::Capture capture;
    Tracker t(2.0);
    t.tca.on_fill(fill("s1", Side::Sell, 0.5, 101.0), t.market);
    EXPECT_EQ(capture.count("TCA on_fill: wrong side fill", log::Level::Warn), 1u);
    auto r = t.tca.finalize(kBtc, kStart + 10, t.m());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->wrong_side_fills, std::vector<std::string>{"s1"});
    EXPECT_DOUBLE_EQ(r->wrong_side_size, 0.5);
    EXPECT_DOUBLE_EQ(r->fill_size, 0.5);
    EXPECT_DOUBLE_EQ(r->fill_notional, 50.5);
}

TEST(TicketTcaTest, BucketsAndFees) {
    log::Capture capture;
    Tracker t(10.0);
    // Post-only goes to the maker bucket even when the venue calls the trade taker side.
    Order maker = fill("m1", Side::Buy, 1.0, 100.0, TimeInForce::PostOnly, primitives::Asset("usdc"), 0.02);
    maker.trade_is_maker_side = false;
    t.tca.on_fill(maker, t.market);
    t.tca.on_fill(fill("t1", Side::Buy, 2.0, 100.0, TimeInForce::Gtc, primitives::Asset("usdt"), 0.1), t.market);
    // A commission in another asset leaves the fee sums alone and says so.
    t.tca.on_fill(fill("t2", Side::Buy, 1.0, 100.0, TimeInForce::Ioc, primitives::Asset("bnb"), 0.001), t.market);
    // A zero commission in another asset is silent.
    t.tca.on_fill(fill("t3", Side::Buy, 1.0, 100.0, TimeInForce::Gtc, primitives::Asset("bnb"), 0.0), t.market);

    const auto warned = capture.find("TCA on_fill: non-USD commission asset, fee skipped", log::Level::Warn);
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].field("client_order_id"), "t2");

    auto r = t.tca.finalize(kBtc, kStart + 10, t.m());
    ASSERT_TRUE(r);
    EXPECT_DOUBLE_EQ(r->maker_fill_size, 1.0);
    EXPECT_DOUBLE_EQ(r->maker_fill_notional, 100.0);
    EXPECT_DOUBLE_EQ(r->maker_fill_fee, 0.02);
    EXPECT_DOUBLE_EQ(r->taker_fill_size, 4.0);
    EXPECT_DOUBLE_EQ(r->taker_fill_notional, 400.0);
    EXPECT_DOUBLE_EQ(r->taker_fill_fee, 0.1);
    EXPECT_FALSE(r->taker_fee_rate);
}

// Fills a venue sends without a fee (KuCoin's pushes) cost the account's rate for the trade's
// liquidity; the rates may arrive after the first fill. A rebate stays a negative fee.
TEST(TicketTcaTest, FillsWithoutAVenueFeeAreChargedAtTheAccountRate) {
    log::Capture capture;
    Tracker t(10.0);
    auto rated = [](std::string coid, TimeInForce tif, bool maker_side) {
        Order o = fill(std::move(coid), Side::Buy, 1.0, 100.0, tif);
        o.commission_at_rate = true;
        o.trade_is_maker_side = maker_side;
        return o;
    };
    t.tca.on_fill(rated("t1", TimeInForce::Ioc, false), t.market);
    t.tca.set_fee_rates(FeeRate{0.0006, -0.0001});
    t.tca.on_fill(rated("t2", TimeInForce::Gtc, true), t.market);  // a resting Gtc order: maker rate
    t.tca.on_fill(rated("m1", TimeInForce::PostOnly, true), t.market);
    // A fill the venue did price keeps its own fee.
    t.tca.on_fill(fill("t3", Side::Buy, 1.0, 100.0, TimeInForce::Gtc, primitives::Asset("usdt"), 0.05), t.market);

    auto r = t.tca.finalize(kBtc, kStart + 10, t.m());
    ASSERT_TRUE(r);
    EXPECT_DOUBLE_EQ(r->taker_fill_fee, 0.06 - 0.01 + 0.05);
    EXPECT_DOUBLE_EQ(r->maker_fill_fee, -0.01);
    EXPECT_EQ(capture.count("TCA: fee rates unknown, fills sent without a fee are booked at 0"), 0u);

    // Without any rates the fee is 0, and the result says why.
    Tracker u(10.0);
    u.tca.on_fill(rated("t1", TimeInForce::Gtc, false), u.market);
    auto none = u.tca.finalize(kBtc, kStart + 10, u.m());
    ASSERT_TRUE(none);
    EXPECT_EQ(none->taker_fill_fee, 0.0);
    EXPECT_EQ(capture.count("TCA: fee rates unknown, fills sent without a fee are booked at 0", log::Level::Warn), 1u);
}

// A maker rebate is money received: booked as a negative fee in the bucket.
TEST(TicketTcaTest, MakerRebatesAreNegativeFees) {
    Tracker t(2.0);
    t.tca.on_fill(fill("m1", Side::Buy, 1.0, 100.0, TimeInForce::PostOnly, primitives::Asset("usdc"), -0.0001), t.market);
    t.tca.on_fill(fill("m2", Side::Buy, 1.0, 100.0, TimeInForce::PostOnly, primitives::Asset("usdc"), 0.0003), t.market);
    auto r = t.tca.finalize_complete(kBtc, kStart + 10, t.m());
    ASSERT_TRUE(r);
    EXPECT_DOUBLE_EQ(r->maker_fill_fee, 0.0002);
    Tracker u(1.0);
    u.tca.on_fill(fill("m1", Side::Buy, 1.0, 100.0, TimeInForce::PostOnly, primitives::Asset("usdc"), -0.0001), u.market);
    auto rebate = u.tca.finalize_complete(kBtc, kStart + 10, u.m());
    ASSERT_TRUE(rebate);
    EXPECT_DOUBLE_EQ(rebate->maker_fill_fee, -0.0001);
}

// A venue's fees carry more decimals than the other figures (nine on OKX, often ending in 5): over
// many fills their sum is the sum of the venue's bills, with no rounding drift, for rebates too.
TEST(TicketTcaTest, ManyNineDecimalFeesAddUpToTheBills) {
    struct Case {
        const char* name;
        TimeInForce tif;
        int sign;  // a maker rebate is a negative fee
    };
    const Case cases[] = {
        {"taker fees", TimeInForce::Ioc, 1},
        {"maker rebates", TimeInForce::PostOnly, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tracker t(0.08);
        std::int64_t billed = 0;  // in units of 1e-9
        for (int i = 0; i < 80; ++i) {
            // 0.001 at 2469.11 + i cents, at 0.05%: 0.001234555, 0.001234560, ...
            const std::int64_t cents = 246'911 + i;
            const std::int64_t fee = c.sign * cents * 5;
            billed += fee;
            t.tca.on_fill(fill("o" + std::to_string(i), Side::Buy, 0.001, static_cast<double>(cents) / 100.0, c.tif,
                               primitives::Asset("usdt"), static_cast<double>(fee) / 1e9),
                          t.market);
        }
        auto r = t.tca.finalize_complete(kBtc, kStart + 10, t.m());
        ASSERT_TRUE(r);
        const double bills = static_cast<double>(billed) / 1e9;
        EXPECT_EQ(c.tif == TimeInForce::PostOnly ? r->maker_fill_fee : r->taker_fill_fee, bills);
        const char* field = c.tif == TimeInForce::PostOnly ? "maker_fill_fee" : "taker_fill_fee";
        EXPECT_EQ(json_text::compact(r->to_json().at(field)), c.sign > 0 ? "0.0987802" : "-0.0987802");
    }
}

// Spot buys pay their fee in the base asset: it is booked at the fill's price in quote units;
// a fee in the quote asset as it is (BTC on a BTC-quoted pair); any other asset is skipped.
TEST(TicketTcaTest, BaseAndQuoteAssetFeesAreBookedInQuoteUnits) {
    struct Case {
        Symbol symbol;
        double price;
        const char* fee_asset;
        double fee;
        double booked;
        bool warned;
    };
    const Case cases[] = {
        {Symbol{"btc", "usdt"}, 65000.0, "btc", 0.0001, 6.5, false},
        {Symbol{"eth", "btc"}, 0.05, "eth", 0.002, 0.0001, false},
        {Symbol{"eth", "btc"}, 0.05, "btc", 0.00003, 0.00003, false},
        {Symbol{"eth", "btc"}, 0.05, "bnb", 0.01, 0.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fee_asset);
        log::Capture capture;
        InstrumentInfo info;
        info.instrument = {c.symbol, InstrumentKind::Spot};
        info.tick_size = 0.00001;
        info.lot_size = 0.0001;
        info.min_order_size = 0.0001;
        info.contract_value = 1.0;
        MarketStateMap market;
        MarketState m(info);
        m.book_ticker = BookTicker{c.price, c.price, 1.0, 1.0, std::nullopt, kStart};
        market.emplace(c.symbol, m);
        TicketTca tca;
        tca.start_tracking("tkt_1", c.symbol, market.at(c.symbol), kStart, 1.0, 0.0, false);
        Order o = fill("m1", Side::Buy, 0.5, c.price, TimeInForce::PostOnly, primitives::Asset(c.fee_asset), c.fee);
        o.symbol = c.symbol;
        tca.on_fill(o, market);
        auto r = tca.finalize(c.symbol, kStart + 10, market.at(c.symbol));
        ASSERT_TRUE(r);
        EXPECT_NEAR(r->maker_fill_fee, c.booked, 1e-12);
        EXPECT_EQ(capture.find("TCA on_fill: non-USD commission asset, fee skipped", log::Level::Warn).size(),
                  c.warned ? 1u : 0u);
    }
}

TEST(TicketTcaTest, NoFillsAndNoEndBook) {
    Tracker t(2.0);
    t.tca.set_fee_rates({0.0005, 0.0002});
    t.m().book_ticker.reset();
    auto r = t.tca.finalize(kBtc, kStart + 10, t.m());
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->executed_price);
    EXPECT_EQ(r->execution_cost_usd, 0.0);
    EXPECT_FALSE(r->end_l1);
    EXPECT_FALSE(r->end_mid);
    EXPECT_EQ(r->opportunity_cost_usd, 0.0);
    EXPECT_DOUBLE_EQ(*r->twap_benchmark, 100.0);  // the start sample only
    EXPECT_DOUBLE_EQ(r->unfilled_size, 2.0);
    EXPECT_DOUBLE_EQ(*r->taker_fee_rate, 0.0005);
    EXPECT_DOUBLE_EQ(*r->maker_fee_rate, 0.0002);
}

TEST(TicketTcaTest, OpportunityCostOfTheUnfilledPart) {
    // Buy 2 at arrival ask 100; 0.5 filled; the market ends at mid 101.5: the missing 1.5
    // cost 1.5 * 1.5.
    Tracker t(2.0);
    t.tca.on_fill(fill("o1", Side::Buy, 0.5, 100.0), t.market);
    t.book(101.0, 102.0);
    auto r = t.tca.finalize(kBtc, kStart + 10, t.m());
    ASSERT_TRUE(r);
    EXPECT_DOUBLE_EQ(r->unfilled_size, 1.5);
    EXPECT_DOUBLE_EQ(r->opportunity_cost_usd, 2.25);
}

TEST(TicketTcaTest, WithoutBookAtStartNothingIsTracked) {
    log::Capture capture;
    TicketTca tca;
    MarketStateMap market;
    market.emplace(kBtc, market_state(std::nullopt));
    tca.start_tracking("tkt_1", kBtc, market.at(kBtc), kStart, 1.0, 0.0, false);
    EXPECT_TRUE(tca.active().empty());
    EXPECT_FALSE(tca.on_fill(fill("o1", Side::Buy, 1.0, 100.0), market));
    EXPECT_EQ(capture.count("TCA on_fill: symbol not in active table", log::Level::Warn), 1u);
    EXPECT_FALSE(tca.finalize(kBtc, kStart, market.at(kBtc)));
    EXPECT_FALSE(tca.finalize_complete(kBtc, kStart, market.at(kBtc)));
}

// ---- a ticket set aside while its orders finish ------------------------------------------------

TEST(TicketTcaTest, ADetachedTicketKeepsItsOwnFillsBesideTheNewOne) {
    log::Capture capture;
    Tracker t(1.0);
    t.tca.on_fill(fill("o1", Side::Buy, 0.2, 100.0), t.market);
    t.tca.detach(kBtc, "tkt_other");  // not the symbol's ticket: stays
    ASSERT_TRUE(t.tca.find(kBtc));
    t.tca.detach(kBtc, "tkt_1");
    EXPECT_TRUE(t.tca.active().empty());
    ASSERT_TRUE(t.tca.find(kBtc));  // the one set aside, while no other runs
    EXPECT_EQ(t.tca.find(kBtc)->ticket_id, "tkt_1");
    t.tca.start_tracking("tkt_2", kBtc, t.m(), kStart + 100, 2.0, 0.2, false);

    // The old ticket's order fills late; the new ticket's own order fills; both see the market.
    EXPECT_FALSE(t.tca.on_fill(fill("o1", Side::Buy, 0.3, 100.0), t.market, "tkt_1"));
    EXPECT_FALSE(t.tca.on_fill(fill("o2", Side::Buy, 0.5, 100.0), t.market));
    t.tca.on_trade(kBtc, 100.0, 2.0);
    ASSERT_TRUE(t.tca.find_detached("tkt_1"));
    EXPECT_DOUBLE_EQ(t.tca.find_detached("tkt_1")->fill_size, 0.5);
    EXPECT_DOUBLE_EQ(t.tca.find(kBtc)->fill_size, 0.5);
    EXPECT_DOUBLE_EQ(t.tca.find_detached("tkt_1")->vwap_volume, 2.0);
    EXPECT_DOUBLE_EQ(t.tca.find(kBtc)->vwap_volume, 2.0);

    // Finished by its id: the running ticket of the symbol is left alone, and a second finish of
    // the old one finds nothing rather than the new one.
    auto old = t.tca.finalize(kBtc, kStart + 200, t.m(), "tkt_1");
    ASSERT_TRUE(old);
    EXPECT_EQ(old->ticket_id, "tkt_1");
    EXPECT_DOUBLE_EQ(old->fill_size, 0.5);
    EXPECT_EQ(t.tca.detached_count(), 0u);
    EXPECT_FALSE(t.tca.finalize(kBtc, kStart + 300, t.m(), "tkt_1"));
    EXPECT_FALSE(t.tca.on_fill(fill("o1", Side::Buy, 0.1, 100.0), t.market, "tkt_1"));
    EXPECT_EQ(capture.count("TCA on_fill: ticket not tracked", log::Level::Warn), 1u);
    ASSERT_TRUE(t.tca.find(kBtc));
    EXPECT_EQ(t.tca.find(kBtc)->ticket_id, "tkt_2");
    EXPECT_DOUBLE_EQ(t.tca.find(kBtc)->fill_size, 0.5);
    EXPECT_TRUE(t.tca.find(kBtc)->wrong_side_fills.empty());
}

TEST(TicketTcaTest, AStartPositionMovedLaterResizesTheTicket) {
    struct Case {
        const char* name;
        double init;
        double ticket_size;
        Side side;
        double l1;
    };
    // Tracked from 0 to 1 at the book 99 / 100 (mid 99.5).
    const Case cases[] = {
        {"less left to buy", 0.4, 0.6, Side::Buy, 100.0},
        {"past the target: now a sale, measured from the bid", 1.5, 0.5, Side::Sell, 99.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tracker t(1.0);
        t.tca.restart_from("tkt_1", kBtc, 1.0, c.init);
        const ActiveTicketTca* rec = t.tca.find(kBtc);
        ASSERT_TRUE(rec);
        EXPECT_DOUBLE_EQ(rec->ticket_size, c.ticket_size);
        EXPECT_EQ(rec->side, c.side);
        EXPECT_DOUBLE_EQ(rec->l1_price, c.l1);
        t.tca.restart_from("tkt_9", kBtc, 1.0, 0.0);  // another ticket's: nothing
        EXPECT_DOUBLE_EQ(t.tca.find(kBtc)->ticket_size, c.ticket_size);
    }
}

TEST(TicketTcaTest, ADetachedDeferredCompletionIsFlushed) {
    Tracker t(2.0);
    t.tca.on_fill(fill("o1", Side::Buy, 1.0, 100.0), t.market);
    t.tca.detach(kBtc, "tkt_1");
    const std::int64_t completed = kStart + 1000;
    ASSERT_FALSE(t.tca.finalize_complete(kBtc, completed, t.m(), "tkt_1"));
    auto results = t.tca.flush_expired(completed + 1000, t.market);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].ticket_id, "tkt_1");
    EXPECT_EQ(results[0].status, TcaStatus::Complete);
    EXPECT_EQ(t.tca.detached_count(), 0u);
}

// ---- deferred completions -------------------------------------------------------------------

TEST(TicketTcaTest, CompletionWithinToleranceIsImmediate) {
    Tracker t(2.0, {99.0, 100.0}, 1e-10);
    t.tca.on_fill(fill("o1", Side::Buy, 1.9999999995, 100.0), t.market);
    EXPECT_TRUE(t.tca.finalize_complete(kBtc, kStart + 10, t.m()));
}

TEST(TicketTcaTest, DeferredCompletionIsProducedByTheBalancingFill) {
    log::Capture capture;
    Tracker t(2.0);
    t.tca.on_fill(fill("o1", Side::Buy, 1.9, 100.0), t.market);
    const std::int64_t completed = kStart + 1000;
    EXPECT_FALSE(t.tca.finalize_complete(kBtc, completed, t.m()));
    ASSERT_TRUE(t.tca.find(kBtc));
    EXPECT_EQ(t.tca.find(kBtc)->completed_at_ms, completed);

    // Samples and trades stop counting once completion was declared.
    t.book(150.0, 151.0);
    t.tca.sample_twap(kBtc, t.m());
    t.tca.on_trade(kBtc, 150.0, 10.0);
    EXPECT_EQ(t.tca.find(kBtc)->twap_count, 1u);
    EXPECT_EQ(t.tca.find(kBtc)->vwap_volume, 0.0);

    // A second completion keeps the first time; a fill that does not balance warns.
    EXPECT_FALSE(t.tca.finalize_complete(kBtc, completed + 100, t.m()));
    EXPECT_FALSE(t.tca.on_fill(fill("o2", Side::Buy, 0.05, 100.0), t.market));
    EXPECT_EQ(capture.count("TCA on_fill: not balanced", log::Level::Warn), 1u);

    auto r = t.tca.on_fill(fill("o3", Side::Buy, 0.05, 100.0), t.market);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->complete_ts_ms, completed);
    EXPECT_EQ(r->status, TcaStatus::Complete);
    EXPECT_TRUE(t.tca.active().empty());
    EXPECT_TRUE(t.tca.flush_expired(completed + 5000, t.market).empty());
}

TEST(TicketTcaTest, DeferredCompletionIsFlushedAfterOneSecond) {
    Tracker t(2.0);
    t.tca.on_fill(fill("o1", Side::Buy, 1.0, 100.0), t.market);
    const std::int64_t completed = kStart + 1000;
    ASSERT_FALSE(t.tca.finalize_complete(kBtc, completed, t.m()));
    EXPECT_TRUE(t.tca.flush_expired(completed + 999, t.market).empty());
    auto results = t.tca.flush_expired(completed + 1000, t.market);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].complete_ts_ms, completed);
    EXPECT_DOUBLE_EQ(results[0].unfilled_size, 1.0);
    EXPECT_TRUE(t.tca.flush_expired(completed + 2000, t.market).empty());
}

TEST(TicketTcaTest, FlushWithoutMarketStateDropsTheEntry) {
    log::Capture capture;
    Tracker t(2.0);
    ASSERT_FALSE(t.tca.finalize_complete(kBtc, kStart, t.m()));
    MarketStateMap empty;
    EXPECT_TRUE(t.tca.flush_expired(kStart + 1000, empty).empty());
    EXPECT_EQ(capture.count("TCA flush_expired: market_state missing, dropping entry", log::Level::Warn), 1u);
    EXPECT_TRUE(t.tca.active().empty());
}

TEST(TicketTcaTest, RestartReplacesTheRecord) {
    Tracker t(2.0);
    ASSERT_FALSE(t.tca.finalize_complete(kBtc, kStart, t.m()));  // deferred
    t.tca.start_tracking("tkt_2", kBtc, t.m(), kStart + 5, -1.0, 0.0, true);
    const ActiveTicketTca* rec = t.tca.find(kBtc);
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->ticket_id, "tkt_2");
    EXPECT_EQ(rec->side, Side::Sell);
    EXPECT_DOUBLE_EQ(rec->l1_price, 99.0);
    EXPECT_TRUE(rec->is_resumed);
    EXPECT_FALSE(rec->completed_at_ms);
    // The replaced deferred completion is gone, not flushed later.
    EXPECT_TRUE(t.tca.flush_expired(kStart + 5000, t.market).empty());
}

TEST(TicketTcaTest, SizesRoundToTheLot) {
    Tracker t(0.12345, {99.0, 100.0}, 0.01);
    EXPECT_DOUBLE_EQ(t.tca.find(kBtc)->ticket_size, 0.12);
    // A venue that gives no lot size must not make every size NaN.
    Tracker z(0.123456789, {99.0, 100.0}, 0.0);
    EXPECT_DOUBLE_EQ(z.tca.find(kBtc)->ticket_size, 0.12345679);
    z.tca.on_fill(fill("o1", Side::Buy, 0.1, 100.0), z.market);
    auto r = z.tca.finalize(kBtc, kStart, z.m());
    ASSERT_TRUE(r);
    EXPECT_DOUBLE_EQ(r->unfilled_size, 0.02345679);
}

TEST(TicketTcaTest, MarkExpiredCarriesIntoTheResult) {
    Tracker t(2.0);
    t.tca.mark_expired(kBtc);
    t.tca.on_fill(fill("o1", Side::Buy, 0.5, 100.0), t.market);  // still tracked
    auto r = t.tca.finalize(kBtc, kStart, t.m());
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->is_expired);
    EXPECT_DOUBLE_EQ(r->fill_size, 0.5);
}

TEST(TicketTcaTest, VwapFromMarketTrades) {
    Tracker t(2.0);
    t.tca.on_trade(kBtc, 100.0, 1.0);
    t.tca.on_trade(kBtc, 103.0, 2.0);
    t.tca.on_trade(Symbol{"eth", "usdt"}, 1.0, 1000.0);  // another symbol
    auto r = t.tca.finalize(kBtc, kStart, t.m());
    ASSERT_TRUE(r);
    EXPECT_DOUBLE_EQ(*r->vwap_benchmark, 102.0);
    EXPECT_DOUBLE_EQ(r->market_volume, 3.0);
}

// ---- JSON form -------------------------------------------------------------------------------

TEST(TicketTcaTest, JsonHas35KeysInOrder) {
    Tracker t(2.0);
    t.tca.on_fill(fill("o1", Side::Buy, 2.0, 100.5), t.market);
    auto r = t.tca.finalize_complete(kBtc, kStart + 5000, t.m());
    ASSERT_TRUE(r);
    const std::string golden =
        R"({"ticket_id":"tkt_1","symbol":"btcusdt","side":"Buy","status":"Complete","is_expired":false,)"
        R"("is_resumed":false,"complete_ts_ms":1717200005000,"l1_benchmark":100.0,"mid_benchmark":99.5,)"
        R"("twap_benchmark":100.0,"vwap_benchmark":null,"end_l1":100.0,"end_mid":99.5,"executed_price":100.5,)"
        R"("fill_size":2.0,"fill_notional":201.0,"ticket_size":2.0,"unfilled_size":0.0,"contract_value":1.0,)"
        R"("maker_fill_size":0.0,"maker_fill_notional":0.0,"maker_fill_fee":0.0,"taker_fill_size":2.0,)"
        R"("taker_fill_notional":201.0,"taker_fill_fee":0.0,"taker_fee_rate":null,"maker_fee_rate":null,)"
        R"("execution_cost_usd":1.0,"opportunity_cost_usd":0.0,"duration_ms":5000,"market_volume":0.0,)"
        R"("wrong_side_fills":[],"wrong_side_size":0.0,"over_fills":[],"over_size":0.0})";
    const boost::json::object o = r->to_json();
    EXPECT_EQ(o.size(), 35u);
    EXPECT_EQ(json_text::compact(boost::json::value(o)), golden);
}

// An average worked out in binary (60.3623 / 0.001 is 60362.299999999996) is shown as the
// price it is, and the sizes as the lots they are.
TEST(TicketTcaTest, JsonShowsNoBinaryRemainder) {
    Tracker t(0.03, {60362.2, 60362.3});
    t.tca.on_trade(kBtc, 60362.3, 0.001);
    t.tca.on_fill(fill("o1", Side::Buy, 0.001, 60362.3), t.market);
    t.tca.on_fill(fill("o2", Side::Buy, 0.029, 60362.3), t.market);
    auto r = t.tca.finalize_complete(kBtc, kStart + 5000, t.m());
    ASSERT_TRUE(r);
    const boost::json::object o = r->to_json();
    EXPECT_EQ(json_text::compact(o.at("executed_price")), "60362.3");
    EXPECT_EQ(json_text::compact(o.at("vwap_benchmark")), "60362.3");
    EXPECT_EQ(json_text::compact(o.at("fill_size")), "0.03");
    EXPECT_EQ(json_text::compact(o.at("fill_notional")), "1810.869");
}

TEST(TicketTcaTest, JsonWritesNonFiniteAsNull) {
    TicketTcaResult r;
    r.ticket_id = "t";
    r.symbol = kBtc;
    r.l1_benchmark = std::numeric_limits<double>::quiet_NaN();
    r.end_mid = std::numeric_limits<double>::infinity();
    r.wrong_side_fills = {"a", "b"};
    const boost::json::object o = r.to_json();
    EXPECT_TRUE(o.at("l1_benchmark").is_null());
    EXPECT_TRUE(o.at("end_mid").is_null());
    EXPECT_EQ(json_text::compact(o.at("wrong_side_fills")), R"(["a","b"])");
    EXPECT_TRUE(o.at("complete_ts_ms").is_int64());
}

}  // namespace
}  // namespace corvanite::ticket_tca::ticket_tca_test
