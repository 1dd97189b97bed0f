// Binance account readers and the spot balance-to-position rule.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "tests/binance/ws_fixture.hpp"
#include "exchange_lib/api/binance/parse_account.hpp"
#include "exchange_lib/log/log.hpp"

namespace corvanite::binance::parse_account_test {
namespace {

namespace bj = boost::json;
using primitives::ApiError;
using primitives::Asset;
using primitives::Balance;
using primitives::debug_text;
using primitives::FeeRate;
using primitives::FundingFeeRecord;
using primitives::Position;
using primitives::Symbol;

bj::value fixture(std::string_view name) {
    const std::string text = binance_ws_test::fixture_text(name);
    return text.empty() ? bj::value(nullptr) : bj::parse(text);
}

template <class T>
testing::AssertionResult same(const T& got, const T& want) {
    if (got == want) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "\n got: " << debug_text(got) << "\nwant: " << debug_text(want);
}

testing::AssertionResult fails_with(const ApiError& got, const char* text) { return same(got, ApiError::parse(text)); }

Symbol sym(const char* base, const char* quote) { return Symbol{base, quote}; }

// ---- position risk -----------------------------------------------------------------------

TEST(BinancePositionRisk, VenueAnswer) {
    auto r = parsers::parse_position_risk(fixture("http_futures_position_risk.json"));
    ASSERT_TRUE(r) << r.error().message();
    // ETHUSDT is flat; the quarterly contract does not resolve.
    ASSERT_EQ(r->size(), 2u);
    EXPECT_TRUE(same(r->at(sym("ada", "usdt")), Position{30.0, 0.385, 1720736417660}));
    EXPECT_TRUE(same(r->at(sym("btc", "usdt")), Position{-0.25, 67012.3, 1720736417700}));
}

TEST(BinancePositionRisk, Rules) {
    struct Case {
        const char* what;
        const char* body;
        const char* error;  // nullptr: success with `size` entries
        std::size_t size;
    };
    const Case cases[] = {
        {"zero amount skipped before updateTime is read", R"([{"symbol":"BTCUSDT","positionAmt":"0","entryPrice":"0"}])",
         nullptr, 0},
        {"negative zero is zero", R"([{"symbol":"BTCUSDT","positionAmt":"-0.000"}])", nullptr, 0},
        {"non-zero without updateTime",
         R"([{"symbol":"BTCUSDT","positionAmt":"1","entryPrice":"2"}])", "missing updateTime", 0},
        {"unknown symbol skipped unread", R"([{"symbol":"BTCUSD_PERP"}])", nullptr, 0},
        {"symbol missing", R"([{"positionAmt":"1"}])", "missing symbol", 0},
        {"amount as a number", R"([{"symbol":"BTCUSDT","positionAmt":1}])", "missing positionAmt", 0},
        {"amount NaN", R"([{"symbol":"BTCUSDT","positionAmt":"NaN"}])", "invalid positionAmt: non-finite number", 0},
        {"entry price unreadable", R"([{"symbol":"BTCUSDT","positionAmt":"1","entryPrice":"","updateTime":1}])",
         "invalid entryPrice: cannot parse float from empty string", 0},
        {"an error after good entries discards them",
         R"([{"symbol":"ETHUSDT","positionAmt":"1","entryPrice":"2","updateTime":3},{"symbol":"BTCUSDT","positionAmt":"x"}])",
         "invalid positionAmt: invalid float literal", 0},
        {"not an array", R"({"code":-2015,"msg":"Invalid API-key"})", "expected array", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = parsers::parse_position_risk(bj::parse(c.body));
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_TRUE(fails_with(r.error(), c.error));
        } else {
            ASSERT_TRUE(r) << r.error().message();
            EXPECT_EQ(r->size(), c.size);
        }
    }
}

TEST(BinancePositionRisk, HedgeModeLaterEntryStands) {
    auto r = parsers::parse_position_risk(bj::parse(R"([
        {"symbol":"BTCUSDT","positionSide":"LONG","positionAmt":"0.5","entryPrice":"100","updateTime":1},
        {"symbol":"BTCUSDT","positionSide":"SHORT","positionAmt":"-0.2","entryPrice":"110","updateTime":2}])"));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 1u);
    EXPECT_TRUE(same(r->at(sym("btc", "usdt")), Position{-0.2, 110.0, 2}));
}

// ---- futures account and balances --------------------------------------------------------

TEST(BinanceFuturesAccount, VenueAnswer) {
    auto r = parsers::parse_futures_account(fixture("http_futures_account.json"));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->total_maint_margin, 50.0);
    EXPECT_EQ(r->total_margin_balance, 1000.0);
    ASSERT_EQ(r->balances.size(), 2u);  // BNFCR holds nothing
    EXPECT_TRUE(same(r->balances.at(Asset("usdt")), Balance{1021.425, 1625474304765}));
    EXPECT_TRUE(same(r->balances.at(Asset("usdc")), Balance{0.5, 1625474304766}));
}

TEST(BinanceFuturesAccount, Errors) {
    struct Case {
        const char* body;
        const char* error;
    };
    const Case cases[] = {
        {R"({"totalMarginBalance":"1","assets":[]})", "missing totalMaintMargin"},
        {R"({"totalMaintMargin":"1","totalMarginBalance":1,"assets":[]})", "missing totalMarginBalance"},
        {R"({"totalMaintMargin":"1","totalMarginBalance":"2"})", "missing assets array"},
        {R"({"totalMaintMargin":"1","totalMarginBalance":"2","assets":[{"walletBalance":"1"}]})", "missing asset"},
        {R"({"totalMaintMargin":"1","totalMarginBalance":"2","assets":[{"asset":"USDT","walletBalance":"1"}]})",
         "missing updateTime"},
        {R"({"totalMaintMargin":"1","totalMarginBalance":"2","assets":[{"asset":"USDT","walletBalance":"1e999","updateTime":1}]})",
         "invalid walletBalance: non-finite number"},
        {"[]", "missing totalMaintMargin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        auto r = parsers::parse_futures_account(bj::parse(c.body));
        ASSERT_FALSE(r);
        EXPECT_TRUE(fails_with(r.error(), c.error));
    }
    // A zero wallet is skipped before its time is read.
    auto zero = parsers::parse_futures_account(
        bj::parse(R"({"totalMaintMargin":"0","totalMarginBalance":"0","assets":[{"asset":"USDT","walletBalance":"0"}]})"));
    ASSERT_TRUE(zero) << zero.error().message();
    EXPECT_TRUE(zero->balances.empty());
}

TEST(BinanceFuturesBalances, VenueAnswerAndErrors) {
    auto r = parsers::parse_futures_balances(fixture("http_futures_balance.json"));
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->size(), 2u);
    EXPECT_TRUE(same(r->at(Asset("usdt")), Balance{122607.35137903, 1617939110373}));
    EXPECT_TRUE(same(r->at(Asset("fdusd")), Balance{-3.5, 1617939110999}));  // a debt is not zero

    EXPECT_TRUE(fails_with(parsers::parse_futures_balances(bj::parse("{}")).error(), "expected array"));
    EXPECT_TRUE(fails_with(parsers::parse_futures_balances(bj::parse(R"([{"asset":"USDT","walletBalance":"1"}])")).error(),
                           "missing balance"));
}

// ---- income ------------------------------------------------------------------------------

TEST(BinanceIncome, VenueAnswer) {
    auto r = parsers::parse_income(fixture("http_futures_income.json"));
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->size(), 2u);  // the quarterly contract is left out
    EXPECT_TRUE(same((*r)[0], FundingFeeRecord{sym("btc", "usdt"), -0.01, Asset("usdt"), 1570608000000, "9689322392"}));
    EXPECT_TRUE(same((*r)[1], FundingFeeRecord{sym("eth", "usdc"), 0.02345678, Asset("usdc"), 1570636800000, "9689322394"}));
}

TEST(BinanceIncome, Errors) {
    struct Case {
        const char* entry;
        const char* error;
    };
    const Case cases[] = {
        {R"({"income":"1","asset":"USDT","time":1,"tranId":2})", "missing symbol"},
        {R"({"symbol":"BTCUSDT","asset":"USDT","time":1,"tranId":2})", "missing income"},
        {R"({"symbol":"BTCUSDT","income":"1","time":1,"tranId":2})", "missing asset"},
        {R"({"symbol":"BTCUSDT","income":"1","asset":"USDT","tranId":2})", "missing time"},
        {R"({"symbol":"BTCUSDT","income":"1","asset":"USDT","time":1,"tranId":"2"})", "missing tranId"},
        {R"({"symbol":"BTCUSDT","income":"1","asset":"USDT","time":1})", "missing tranId"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // A good record first: an error discards it with the rest.
        std::string body = std::string(R"([{"symbol":"ETHUSDT","income":"1","asset":"USDT","time":1,"tranId":2},)") +
                           c.entry + "]";
        auto r = parsers::parse_income(bj::parse(body));
        ASSERT_FALSE(r);
        EXPECT_TRUE(fails_with(r.error(), c.error));
    }
    EXPECT_TRUE(fails_with(parsers::parse_income(bj::parse(R"({"rows":[]})")).error(), "expected array"));
    // An unknown symbol is skipped before the other fields are looked at.
    auto skipped = parsers::parse_income(bj::parse(R"([{"symbol":"XYZ"}])"));
    ASSERT_TRUE(skipped);
    EXPECT_TRUE(skipped->empty());
}

// ---- portfolio margin --------------------------------------------------------------------

TEST(BinancePortfolioBalances, VenueAnswer) {
    auto r = parsers::parse_pm_balances(fixture("http_pm_balance.json"));
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->um_balances.size(), 1u);
    EXPECT_TRUE(same(r->um_balances.at(Asset("usdt")), Balance{1500.25, 1617939110373}));
    ASSERT_EQ(r->margin_balances.size(), 2u);
    EXPECT_TRUE(same(r->margin_balances.at(Asset("usdt")), Balance{((100.0 + 3.0) - 10.0) - 0.72469206, 1617939110373}));
    EXPECT_TRUE(same(r->margin_balances.at(Asset("btc")), Balance{0.1, 1617939110375}));
}

TEST(BinancePortfolioBalances, NetHolding) {
    auto entry = [](const char* borrowed) {
        return std::string(R"([{"asset":"ETH","updateTime":7,"umWalletBalance":"0","crossMarginFree":"1",)") +
               R"("crossMarginLocked":"0","crossMarginBorrowed":")" + borrowed + R"(","crossMarginInterest":"0"}])";
    };
    auto flat = parsers::parse_pm_balances(bj::parse(entry("1")));
    ASSERT_TRUE(flat);
    EXPECT_TRUE(flat->um_balances.empty());
    EXPECT_TRUE(flat->margin_balances.empty());

    auto held = parsers::parse_pm_balances(bj::parse(entry("0.4")));
    ASSERT_TRUE(held);
    EXPECT_TRUE(held->um_balances.empty());
    ASSERT_EQ(held->margin_balances.size(), 1u);
    EXPECT_DOUBLE_EQ(held->margin_balances.at(Asset("eth")).amount, 0.6);
    EXPECT_EQ(held->margin_balances.at(Asset("eth")).update_ts_ms, 7);
}

TEST(BinancePortfolioBalances, Errors) {
    struct Case {
        const char* body;
        const char* error;
    };
    const Case cases[] = {
        {"{}", "expected array"},
        {R"([{"updateTime":1}])", "missing asset"},
        {R"([{"asset":"USDT","umWalletBalance":"1"}])", "missing updateTime"},
        {R"([{"asset":"USDT","updateTime":1}])", "missing umWalletBalance"},
        {R"([{"asset":"USDT","updateTime":1,"umWalletBalance":"5","crossMarginFree":"1","crossMarginLocked":"0",
              "crossMarginBorrowed":"0"}])",
         "missing crossMarginInterest"},
        {R"([{"asset":"USDT","updateTime":1,"umWalletBalance":"5","crossMarginFree":"1","crossMarginLocked":"",
              "crossMarginBorrowed":"0","crossMarginInterest":"0"}])",
         "invalid crossMarginLocked: cannot parse float from empty string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        auto r = parsers::parse_pm_balances(bj::parse(c.body));
        ASSERT_FALSE(r);
        EXPECT_TRUE(fails_with(r.error(), c.error));
    }
}

// ---- single values -----------------------------------------------------------------------

TEST(BinanceAccountValues, ListenKeyModeAndFees) {
    auto key = parsers::parse_listen_key(fixture("http_futures_listen_key.json"));
    ASSERT_TRUE(key);
    EXPECT_EQ(*key, "pqia91ma19a5s61cv6a81va65sdf19v8a65a1a5s61cv6a81va65sdf19v8a65a1");
    EXPECT_TRUE(fails_with(parsers::parse_listen_key(bj::parse(R"({"listenKey":1})")).error(), "missing listenKey"));

    auto dual = parsers::parse_dual_side_position(fixture("http_futures_position_side_dual.json"));
    ASSERT_TRUE(dual);
    EXPECT_TRUE(*dual);
    EXPECT_EQ(parsers::parse_dual_side_position(bj::parse(R"({"dualSidePosition":false})")), false);
    EXPECT_TRUE(fails_with(parsers::parse_dual_side_position(bj::parse(R"({"dualSidePosition":"true"})")).error(),
                           "missing dualSidePosition"));

    auto fee = parsers::parse_commission_rate(fixture("http_futures_commission_rate.json"));
    ASSERT_TRUE(fee) << fee.error().message();
    EXPECT_TRUE(same(*fee, FeeRate{0.0004, 0.0002}));
    EXPECT_TRUE(fails_with(parsers::parse_commission_rate(bj::parse("{}")).error(), "missing makerCommissionRate"));
    EXPECT_TRUE(fails_with(parsers::parse_commission_rate(bj::parse(R"({"makerCommissionRate":"0.0002"})")).error(),
                           "missing takerCommissionRate"));
}

// ---- spot account ------------------------------------------------------------------------

TEST(BinanceSpotAccount, VenueAnswer) {
    auto r = parsers_spot::parse_account_balances(fixture("http_spot_account.json"));
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->size(), 2u);  // LTC holds nothing
    // At the account's "updateTime", the venue's time of its last change.
    EXPECT_TRUE(same(r->at(Asset("btc")), Balance{0.1 + 0.025, 123456789}));
    EXPECT_TRUE(same(r->at(Asset("usdt")), Balance{1500.0, 123456789}));
}

TEST(BinanceSpotAccount, Amounts) {
    struct Case {
        const char* entry;
        const char* warning;           // nullptr: no WARN
        std::optional<double> amount;  // the entry's balance, nothing when skipped
    };
    const Case cases[] = {
        {R"({"asset":"SOL","free":2,"locked":"0.5"})", nullptr, 2.5},
        {R"({"asset":"SOL","free":"1e-3","locked":1.5e0})", nullptr, 1.501},
        {R"({"asset":"SOL","free":"0","locked":"0"})", nullptr, std::nullopt},
        {R"({"free":"1","locked":"0"})", nullptr, std::nullopt},
        {R"({"asset":7,"free":"1","locked":"0"})", nullptr, std::nullopt},
        // An amount that cannot be read is never taken as 0, nor does it cost the other balances.
        {R"({"asset":"SOL","free":"abc","locked":"0"})", "account: invalid free: invalid float literal", std::nullopt},
        {R"({"asset":"SOL","free":"abc","locked":"2"})", "account: invalid free: invalid float literal", std::nullopt},
        {R"({"asset":"SOL","free":"1","locked":""})", "account: invalid locked: cannot parse float from empty string",
         std::nullopt},
        {R"({"asset":"SOL","free":"1"})", "account: missing locked", std::nullopt},
        {R"({"asset":"SOL","free":null,"locked":"1"})", "account: missing free", std::nullopt},
        {R"({"asset":"SOL","free":"nan","locked":"1"})", "account: invalid free: non-finite number", std::nullopt},
        {R"({"asset":"SOL","free":1e999,"locked":"1"})", "account: invalid free", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        log::Capture cap;
        std::string body = std::string(R"({"balances":[{"asset":"USDT","free":"1","locked":"0"},)") + c.entry +
                           R"(,{"asset":"BTC","free":"0.5","locked":"0"}]})";
        auto r = parsers_spot::parse_account_balances(bj::parse(body));
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->size(), c.amount ? 3u : 2u);
        EXPECT_EQ(r->at(Asset("btc")).amount, 0.5);
        if (c.amount) {
            EXPECT_DOUBLE_EQ(r->at(Asset("sol")).amount, *c.amount);
        }
        const auto warned = cap.find("spot balance entry unreadable, skipped", log::Level::Warn);
        if (!c.warning) {
            EXPECT_TRUE(warned.empty());
            continue;
        }
        ASSERT_EQ(warned.size(), 1u);
        EXPECT_EQ(warned[0].field("asset"), "SOL");
        EXPECT_NE(warned[0].field("error").find(c.warning), std::string::npos) << warned[0].field("error");
    }
    EXPECT_TRUE(fails_with(parsers_spot::parse_account_balances(bj::parse(R"({"balances":{}})")).error(),
                           "account: missing balances array"));
    EXPECT_TRUE(fails_with(parsers_spot::parse_account_balances(bj::parse("[]")).error(), "account: missing balances array"));
}

TEST(SpotBalancesToPositions, BaseAssetOnly) {
    BalanceMap balances{{Asset("usdt"), Balance{1500.0, 3}}, {Asset("btc"), Balance{0.1, 4}}, {Asset("eth"), Balance{0.0, 5}}};
    const std::vector<Symbol> symbols{sym("btc", "usdt"), sym("eth", "usdt"), sym("usdt", "try"), sym("sol", "usdt")};
    auto positions = api::positions_from_spot_balances(balances, symbols);
    ASSERT_EQ(positions.size(), 2u);
    EXPECT_TRUE(same(positions.at(sym("btc", "usdt")), Position{0.1, 0.0, 4}));
    EXPECT_TRUE(same(positions.at(sym("usdt", "try")), Position{1500.0, 0.0, 3}));

    const std::vector<Symbol> quote_only{sym("btc", "usdt")};
    EXPECT_TRUE(api::positions_from_spot_balances(BalanceMap{{Asset("usdt"), Balance{10.0, 0}}}, quote_only).empty());
}

}  // namespace
}  // namespace corvanite::binance::parse_account_test
