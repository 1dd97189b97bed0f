#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "exchange_lib/log/log.hpp"
#include "exchange_lib/primitives/valuation.hpp"

namespace corvanite {
namespace {

using executor::utils::BalanceMap;
using executor::utils::MarketStateMap;
using executor::utils::PositionMap;
using primitives::Asset;
using primitives::Balance;
using primitives::BookTicker;
using primitives::InstrumentKind;
using primitives::Position;
using primitives::Symbol;

struct Quote {
    std::string base;
    std::string quote;
    double bid;
    double ask;
};

BookTicker ticker(double bid, double ask) {
    BookTicker t;
    t.bid = bid;
    t.ask = ask;
    return t;
}

MarketStateMap markets(const std::vector<Quote>& quotes, InstrumentKind kind = InstrumentKind::Perpetual,
                       double contract_value = 1.0) {
    MarketStateMap m;
    for (const auto& q : quotes) {
        const Symbol s{Asset(q.base), Asset(q.quote)};
        primitives::InstrumentInfo info;
        info.instrument = {s, kind};
        info.contract_value = contract_value;
        market_state::MarketState state(info);
        state.book_ticker = ticker(q.bid, q.ask);
        m.emplace(s, std::move(state));
    }
    return m;
}

utils::BookTickerMap tickers(const std::vector<Quote>& quotes) {
    utils::BookTickerMap m;
    for (const auto& q : quotes) m.emplace(Symbol{Asset(q.base), Asset(q.quote)}, ticker(q.bid, q.ask));
    return m;
}

BalanceMap balances(const std::vector<std::pair<std::string, double>>& entries) {
    BalanceMap m;
    for (const auto& [asset, amount] : entries) m.emplace(Asset(asset), Balance{amount, 0});
    return m;
}

class Valuation : public ::testing::Test {
protected:
    void SetUp() override {
        log::add_directive("executor::utils=debug");
        log::add_directive("corvanite::utils=debug");
    }
    void TearDown() override { log::reset_filter(); }
    log::Capture capture;
};

// Both valuations share the pricing rule: check it on the same quotes through each.
TEST_F(Valuation, PricingRuleThroughBothValuations) {
    struct Case {
        std::string name;
        std::vector<Quote> quotes;
        std::string asset;
        std::optional<double> price;
    };
    const std::vector<Case> cases = {
        {"stablecoin without tickers", {}, "usdc", 1.0},
        {"usd1 is a stablecoin", {}, "usd1", 1.0},
        {"upper case is not a stablecoin", {}, "USDT", std::nullopt},
        {"direct usdt", {{"btc", "usdt", 100, 102}}, "btc", 101.0},
        {"usdt before usdc", {{"btc", "usdc", 200, 200}, {"btc", "usdt", 100, 102}}, "btc", 101.0},
        {"usdc when alone", {{"btc", "usdc", 200, 202}}, "btc", 201.0},
        {"last direct quote usd", {{"sol", "usd", 9, 11}}, "sol", 10.0},
        {"btc bridge", {{"eth", "btc", 0.05, 0.05}, {"btc", "usdt", 59999, 60001}}, "eth", 3000.0},
        {"btc bridge needs a direct btc price, eth next",
         {{"xyz", "btc", 1, 1}, {"xyz", "eth", 0.5, 0.5}, {"eth", "usdc", 2000, 2000}},
         "xyz",
         1000.0},
        {"bridge quoted only through another bridge is not followed",
         {{"xyz", "eth", 1, 1}, {"eth", "btc", 0.05, 0.05}, {"btc", "usdt", 60000, 60000}},
         "xyz",
         std::nullopt},
        {"no route", {{"xyz", "btc", 1, 1}}, "xyz", std::nullopt},
        {"mid rounded to 1e-8", {{"pep", "usdt", 0.123456784, 0.123456786}}, "pep", 0.12345679},
    };
    for (const auto& c : cases) {
        const auto price = executor::utils::asset_usd_price(Asset(c.asset), markets(c.quotes));
        EXPECT_EQ(price, c.price) << c.name;

        const double spot = utils::spot_nav_usd(balances({{c.asset, 2.0}}), tickers(c.quotes));
        EXPECT_DOUBLE_EQ(spot, c.price ? 2.0 * *c.price : 0.0) << c.name;
    }
}

TEST_F(Valuation, SpotNavSumsBalancesAndLogsUnpricedAtDebugOnly) {
    const auto t = tickers({{"btc", "usdt", 100, 102}, {"eth", "btc", 0.05, 0.05}});
    EXPECT_DOUBLE_EQ(utils::spot_nav_usd(balances({{"usdt", 100}, {"usd1", 5}}), {}), 105.0);
    EXPECT_DOUBLE_EQ(utils::spot_nav_usd({}, t), 0.0);
    // Negative and zero balances count like any other.
    EXPECT_DOUBLE_EQ(utils::spot_nav_usd(balances({{"btc", 2}, {"eth", -1}, {"usdc", 0}}), t), 202.0 - 5.05);

    capture.clear();
    EXPECT_DOUBLE_EQ(utils::spot_nav_usd(balances({{"spotonly", 3}, {"btc", 1}}), t), 101.0);
    const auto events = capture.find("no USD route for asset in spot NAV, skipping");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, log::Level::Debug);
    EXPECT_EQ(events[0].target, "corvanite::utils");
    EXPECT_EQ(events[0].field("asset"), "Asset(\"spotonly\")");
    EXPECT_EQ(events[0].field("amount"), "3.0");
    // Meeting it again still logs at DEBUG: the spot valuation keeps no memory.
    utils::spot_nav_usd(balances({{"spotonly", 3}}), t);
    EXPECT_EQ(capture.count("no USD route for asset in spot NAV, skipping"), 2u);
    for (const auto& e : capture.events()) EXPECT_NE(e.level, log::Level::Warn);
}

TEST_F(Valuation, AccountNavAddsWalletMarginAndUnrealizedPnl) {
    auto m = markets({{"btc", "usdt", 100, 102}, {"eth", "usdc", 2000, 2000}, {"xrp", "btc", 0.01, 0.01}});
    // A spot instrument and a position without a ticker add nothing; a contract value scales the PnL.
    auto spot = markets({{"sol", "usdt", 10, 10}}, InstrumentKind::Spot);
    m.insert(spot.begin(), spot.end());
    auto scaled = markets({{"doge", "usdt", 0.2, 0.2}}, InstrumentKind::Swap, 100.0);
    m.insert(scaled.begin(), scaled.end());
    // Quote priced through the btc bridge.
    auto bridged = markets({{"ada", "xrp", 3, 3}});
    m.insert(bridged.begin(), bridged.end());

    PositionMap positions;
    positions.emplace(Symbol{"btc", "usdt"}, Position{2.0, 91.0, 0});       // 2 * (101 - 91) = 20
    positions.emplace(Symbol{"eth", "usdc"}, Position{-1.0, 2100.0, 0});    // -1 * (2000 - 2100) = 100
    positions.emplace(Symbol{"sol", "usdt"}, Position{5.0, 1.0, 0});        // spot: skipped
    positions.emplace(Symbol{"ltc", "usdt"}, Position{5.0, 1.0, 0});        // no ticker: skipped
    positions.emplace(Symbol{"doge", "usdt"}, Position{10.0, 0.1, 0});      // 10 * 0.1 * 100 = 100
    positions.emplace(Symbol{"ada", "xrp"}, Position{1.0, 2.0, 0});         // 1 * (3 - 2) * 1.01 = 1.01

    const auto nav = executor::utils::account_nav(balances({{"usdt", 50}, {"btc", 1}}), balances({{"eth", 0.5}}),
                                                  positions, m);
    EXPECT_DOUBLE_EQ(nav.wallet, 151.0);
    EXPECT_DOUBLE_EQ(nav.margin, 1000.0);
    EXPECT_DOUBLE_EQ(nav.unrealized_pnl, 20.0 + 100.0 + 100.0 + 1.01);
    EXPECT_DOUBLE_EQ(nav.total, 151.0 + 1000.0 + 221.01);
    EXPECT_EQ(capture.events().size(), 0u);

    // Positions whose quote has no USD route are skipped without a log line.
    PositionMap unpriced;
    unpriced.emplace(Symbol{"xrp", "btc"}, Position{1.0, 0.0, 0});
    const auto only_bridge = markets({{"xrp", "btc", 0.01, 0.01}});
    EXPECT_EQ(executor::utils::account_nav({}, {}, unpriced, only_bridge), executor::utils::NavBreakdown{});
    EXPECT_EQ(capture.events().size(), 0u);
}

TEST_F(Valuation, UnpricedAssetWarnsOncePerProcessThenDebug) {
    const std::string warn_text = "no USD route for asset, skipping in NAV (repeats at debug)";
    const std::string debug_text = "no USD route for asset, skipping in NAV";
    const auto m = markets({{"btc", "usdt", 100, 100}});
    // The warned set lives for the whole process: fresh names keep repeated runs meaningful.
    static int run = 0;
    ++run;
    const std::string a = "unpriced-a-" + std::to_string(run);
    const std::string b = "unpriced-b-" + std::to_string(run);

    // The asset is met first in the wallet map of one executor...
    auto nav = executor::utils::account_nav(balances({{a, 1.5}, {"btc", 1}}), {}, {}, m);
    EXPECT_DOUBLE_EQ(nav.wallet, 100.0);
    auto warns = capture.find(warn_text);
    ASSERT_EQ(warns.size(), 1u);
    EXPECT_EQ(warns[0].level, log::Level::Warn);
    EXPECT_EQ(warns[0].target, "executor::utils");
    EXPECT_EQ(warns[0].field("asset"), a);
    EXPECT_EQ(warns[0].field("amount"), "1.5");
    EXPECT_EQ(warns[0].field("context"), "wallet");

    // ...then again in the margin map of another: DEBUG, with the new label.
    capture.clear();
    nav = executor::utils::account_nav({}, balances({{a, 2}}), {}, markets({}));
    EXPECT_EQ(capture.count(warn_text), 0u);
    auto debugs = capture.find(debug_text);
    ASSERT_EQ(debugs.size(), 1u);
    EXPECT_EQ(debugs[0].level, log::Level::Debug);
    EXPECT_EQ(debugs[0].target, "executor::utils");
    EXPECT_EQ(debugs[0].field("context"), "margin");
    EXPECT_EQ(debugs[0].field("amount"), "2.0");

    // Another asset gets its own first WARN, from any thread.
    capture.clear();
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&b] { executor::utils::log_no_usd_route(Asset(b), "wallet", 1.0); });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(capture.count(warn_text), 1u);
    EXPECT_EQ(capture.count(debug_text), 3u);
}

}  // namespace
}  // namespace corvanite
