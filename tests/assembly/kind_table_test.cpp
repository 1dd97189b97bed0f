// Which executor kind an entry name gets, and which names are refused before anything is built.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <memory>
#include <optional>
#include <string>

#include "exchange_lib/log/log.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "executor/ticket_executor/init.hpp"
#include "tests/support/io_threads.hpp"
#include "tests/support/quiet.hpp"

namespace corvanite::ticket_executor::init {
namespace {

struct Case {
    const char* entry;
    std::optional<Kind> kind;
};

TEST(KindTable, EntryNamesGiveTheirKinds) {
    const Case cases[] = {
        {"binance-futures", Kind::BinanceV1},
        {"binance", Kind::BinanceV1},
        {"binance-spot", Kind::BinanceSpotV1},
        {"hyperliquid-perp", Kind::HyperliquidV1},
        {"hyperliquid-spot", Kind::HyperliquidV1},
        {"aster-perp", Kind::AsterV1},
        {"aster-spot", Kind::AsterV1},
        {"aster-perp-v1", Kind::AsterV1},
        {"orderly", Kind::OrderlyV1},
        {"orderly-woofi_pro", Kind::OrderlyV1},
        {"gateio-futures", Kind::GateioV1},
        {"gateio-spot", Kind::GateioSpotV1},
        {"kucoin-futures", Kind::KucoinV1},
        {"kucoin-spot", Kind::KucoinSpotV1},
        {"bybit-perp", Kind::BybitV1},
        {"bybit-spot", Kind::BybitSpotV1},
        {"bitget-futures", Kind::BitgetV1},
        {"bitget-spot", Kind::BitgetSpotV1},
        {"kraken-futures", Kind::KrakenV1},
        {"kraken-spot", Kind::KrakenSpotV1},
        {"kraken-spot-margin", Kind::KrakenV1},  // holds "spot" but does not end with it
        {"deribit-perp", Kind::DeribitV1},
        {"deribit-spot", Kind::DeribitSpotV1},
        {"okx", Kind::OkxV1},
        {"okx-swap", Kind::OkxV1},
        {"okx-spot", Kind::OkxSpotV1},
        // No known prefix: refused, never guessed to be some venue.
        {"Okx-swap", std::nullopt},
        {"Binance-futures", std::nullopt},
        {"coinbase", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(select_kind(c.entry), c.kind) << c.entry;
    }
    EXPECT_EQ(kind_name(Kind::BinanceSpotV1), "binance_spot_v1");
    EXPECT_EQ(kind_name(Kind::OkxV1), "okx_v1");
}

daemon::ExecutorContext context(std::string entry, bool testnet = false) {
    auto [tx, rx] = events::event_channel();
    public_config::ExchangeCredentials creds;
    creds.testnet = testnet;
    auto readiness = std::make_shared<daemon::Readiness>();
    return daemon::ExecutorContext{entry, creds, std::move(tx), std::move(rx),
                                   std::make_shared<ticket_table::TicketTable>(), daemon::ReadyHandle{entry, readiness}};
}

TEST(KindTable, RefusalsEndTheStartWithTheirTextAndMarkNothingReady) {
    struct Refusal {
        const char* entry;
        bool testnet;
        const char* text;
    };
    const Refusal refusals[] = {
        {"coinbase-spot", false,
         "coinbase-spot: no executor kind for this exchange entry name (it must begin with one of: binance, "
         "hyperliquid, aster, orderly, gateio, deribit, kucoin, bybit, bitget, kraken, okx)"},
        {"bitget-spot", true,
         "bitget-spot: testnet = true, but bitget has no test host; refusing to start rather than trade live"},
        {"kucoin-futures", true,
         "kucoin-futures: testnet = true, but kucoin has no test host; refusing to start rather than trade live"},
        {"kraken-spot", true,
         "kraken-spot: testnet = true, but kraken spot has no test host; refusing to start rather than trade live"},
    };
    for (const auto& r : refusals) {
        auto ctx = context(r.entry, r.testnet);
        auto readiness = ctx.ready.readiness;
        auto out = init_and_run(std::move(ctx));
        ASSERT_FALSE(out.has_value()) << r.entry;
        EXPECT_EQ(out.error(), r.text);
        EXPECT_FALSE(readiness->is_ready(r.entry));
        EXPECT_TRUE(readiness->instrument_lists.empty());
    }
}

TEST(KlineWindow, WaitsUntilSecondTenOfTheMinute) {
    const std::int64_t minute = 1'718'000'040'000;  // a minute start
    ASSERT_EQ(minute % 60000, 0);
    EXPECT_EQ(kline_wait_secs(minute), 10);
    EXPECT_EQ(kline_wait_secs(minute + 10'250), 0);
    EXPECT_EQ(kline_wait_secs(minute + 11'000), 59);
    EXPECT_EQ(kline_wait_secs(minute + 59'999), 11);
    EXPECT_EQ(kline_wait_secs(minute + 9'999), 1);
}

TEST(KlineWindow, TheWaitSleepsItsSecondsOnTheClock) {
    runtime::TestClock clock;
    log::Capture log;
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        wait_for_kline_window();
        done.store(true);
    });
    ASSERT_TRUE(test_support::eventually([&] { return log.count("waiting for safe kline fetch window") == 1; }));
    const std::int64_t wait = std::stoll(log.find("waiting for safe kline fetch window").at(0).field("wait_secs"));
    ASSERT_GE(wait, 0);
    ASSERT_LT(wait, 60);
    if (wait > 0) {
        clock.advance(std::chrono::seconds(wait) - std::chrono::milliseconds(1));
        test_support::quiet_for(std::chrono::milliseconds(30));
        EXPECT_FALSE(done.load());
        clock.advance(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(test_support::eventually([&] { return done.load(); }));
    waiter.join();
}

}  // namespace
}  // namespace corvanite::ticket_executor::init
