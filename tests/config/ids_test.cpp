#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include "exchange_lib/primitives/client_order_id.hpp"
#include "exchange_lib/primitives/user_id.hpp"

namespace corvanite {
namespace {

using executor::utils::ClientOrderIdGenerator;
using primitives::Exchange;

constexpr std::int64_t kT = 1700000000123456789;  // 2023-11-14, nanoseconds

const Exchange kAll[] = {Exchange::BinanceFutures, Exchange::Binance, Exchange::Okx,    Exchange::Hyperliquid,
                         Exchange::Aster,          Exchange::Orderly, Exchange::Gateio, Exchange::Kucoin,
                         Exchange::Bybit,          Exchange::Bitget,  Exchange::KrakenFutures,
                         Exchange::Kraken,         Exchange::Deribit};

TEST(ClientOrderId, FormatPerVenue) {
    struct Case {
        Exchange exchange;
        std::string id;
    };
    const Case cases[] = {
        {Exchange::BinanceFutures, "x-CVNF7Q2M1700000000123456789"},
        {Exchange::Binance, "x-CVNS4K8P1700000000123456789"},
        {Exchange::Hyperliquid, "0x000000000000000017979cfe3d85cd15"},
        {Exchange::Gateio, "t-1700000000123456789"},
        {Exchange::Kraken, "1700000000123456"},
        {Exchange::Okx, "1700000000123456789"},
        {Exchange::Aster, "1700000000123456789"},
        {Exchange::Orderly, "1700000000123456789"},
        {Exchange::Kucoin, "1700000000123456789"},
        {Exchange::Bybit, "1700000000123456789"},
        {Exchange::Bitget, "1700000000123456789"},
        {Exchange::KrakenFutures, "1700000000123456789"},
        {Exchange::Deribit, "1700000000123456789"},
    };
    for (const auto& c : cases) {
        ClientOrderIdGenerator gen([] { return kT; });
        const std::string id = gen.next(c.exchange);
        EXPECT_EQ(id, c.id) << primitives::exchange_name(c.exchange);
        for (char ch : id) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch)) || ch == '-') << id;
    }
    // Ids given back after their order went out hold the next ones: every form, after the
    // longest and the shortest, is written whole into the reused storage.
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& c : cases) {
            ClientOrderIdGenerator gen([] { return kT; });
            std::string id = gen.next(c.exchange);
            EXPECT_EQ(id, c.id) << primitives::exchange_name(c.exchange);
            const char* storage = id.data();
            executor::utils::ClientOrderIdStrings::give_back(std::move(id));
            ClientOrderIdGenerator again([] { return kT; });
            const std::string next = again.next(c.exchange);
            EXPECT_EQ(next, c.id);
            EXPECT_EQ(next.data(), storage);
            executor::utils::ClientOrderIdStrings::give_back(std::string(next));
        }
    }
    EXPECT_EQ(executor::utils::kBinanceFuturesBrokerCode.size(), 8u);
    EXPECT_EQ(executor::utils::kBinanceSpotBrokerCode.size(), 8u);
}

// The executor's loop makes the ids; the order session that wrote their frames gives them
// back from its own thread. The loop's next ids must still be written into that storage.
TEST(ClientOrderId, IdsGivenBackOnAnotherThreadServeTheNextOnes) {
    ClientOrderIdGenerator gen([] { return kT; });
    for (Exchange e : {Exchange::BinanceFutures, Exchange::Hyperliquid, Exchange::Gateio}) {
        std::vector<std::string> sent;
        std::set<const char*> storage;
        for (int i = 0; i < 4; ++i) {
            sent.push_back(gen.next(e));
            storage.insert(sent.back().data());
        }
        // The session stays up meanwhile: storage freed by its exit could come back by chance.
        std::promise<void> given, checked;
        std::thread session([&] {
            for (auto& id : sent) executor::utils::ClientOrderIdStrings::give_back(std::move(id));
            given.set_value();
            checked.get_future().wait();
        });
        given.get_future().wait();
        for (int i = 0; i < 4; ++i) {
            const std::string next = gen.next(e);
            EXPECT_EQ(storage.count(next.data()), 1u) << primitives::exchange_name(e) << " id " << i;
        }
        checked.set_value();
        session.join();
    }
}

TEST(ClientOrderId, UniqueUnderAFrozenClock) {
    ClientOrderIdGenerator gen([] { return kT; });
    for (Exchange e : kAll) {
        std::set<std::string> seen;
        for (int i = 0; i < 1000; ++i) seen.insert(gen.next(e));
        EXPECT_EQ(seen.size(), 1000u) << primitives::exchange_name(e);
    }
    // Each further id is the next stamp in the venue's unit.
    ClientOrderIdGenerator fresh([] { return kT; });
    EXPECT_EQ(fresh.next(Exchange::Okx), "1700000000123456789");
    EXPECT_EQ(fresh.next(Exchange::Okx), "1700000000123456790");
    EXPECT_EQ(fresh.next(Exchange::Kraken), "1700000000123456");
    EXPECT_EQ(fresh.next(Exchange::Kraken), "1700000000123457");
    EXPECT_EQ(fresh.next(Exchange::Gateio), "t-1700000000123456789");  // venues count apart
}

TEST(ClientOrderId, FollowsTheClockAndNeverGoesBack) {
    std::int64_t now = kT;
    ClientOrderIdGenerator gen([&] { return now; });
    EXPECT_EQ(gen.next(Exchange::Bybit), "1700000000123456789");
    now = kT - 5'000'000'000;  // the wall clock is set back
    EXPECT_EQ(gen.next(Exchange::Bybit), "1700000000123456790");
    now = kT + 1'000;
    EXPECT_EQ(gen.next(Exchange::Bybit), "1700000000123457789");
    now = kT + 999;  // the same microsecond on Kraken spot, twice
    EXPECT_EQ(gen.next(Exchange::Kraken), "1700000000123457");
    EXPECT_EQ(gen.next(Exchange::Kraken), "1700000000123458");
}

TEST(ClientOrderId, UniqueAcrossThreads) {
    ClientOrderIdGenerator gen([] { return kT; });
    constexpr int kThreads = 4;
    constexpr int kEach = 2000;
    std::vector<std::vector<std::string>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) got[t].push_back(gen.next(Exchange::BinanceFutures));
        });
    }
    for (auto& th : threads) th.join();
    std::set<std::string> all;
    for (const auto& v : got) all.insert(v.begin(), v.end());
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST(ClientOrderId, ProcessWideGeneratorUsesTheWallClock) {
    const std::string a = executor::utils::new_client_order_id(Exchange::Okx);
    const std::string b = executor::utils::new_client_order_id(Exchange::Okx);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.size(), 19u);
    EXPECT_LT(a, b);
    EXPECT_EQ(executor::utils::new_client_order_id(Exchange::Binance).size(), 29u);
    EXPECT_EQ(executor::utils::new_client_order_id(Exchange::Hyperliquid).size(), 34u);
    EXPECT_EQ(executor::utils::new_client_order_id(Exchange::Gateio).size(), 21u);
    EXPECT_EQ(executor::utils::new_client_order_id(Exchange::Kraken).size(), 16u);
}

TEST(UserId, SourceAndHash) {
    const std::string mixed = "0xAbCdEf0123456789abcdef0123456789ABCDEF01";
    const std::string lower = "0xabcdef0123456789abcdef0123456789abcdef01";
    const std::string h_mixed = "f9662c402e445a99cca62fc144df7461e03c27d6e59a56291aba68c05aad121d";
    const std::string h_lower = "cc91bbb35fed142cd600e812b3998cc411888f4760b2ce2ba8f94f44ecc3844d";
    const std::string h_key = "2e35b6583bdba19c898a7ca545bac207502222f6167a59924ae3953a9231c787";

    auto entry = [](std::string key, std::optional<std::string> wallet) {
        public_config::ExchangeCredentials e;
        e.api_key = std::move(key);
        e.wallet_address = std::move(wallet);
        return e;
    };
    struct Case {
        std::string name;
        public_config::ExchangeCredentials entry;
        std::string expected;
    };
    const Case cases[] = {
        {"hyperliquid-perp", entry("my-api-key", mixed), h_mixed},
        {"hyperliquid-spot", entry("", mixed), h_mixed},
        {"hyperliquid-perp", entry("my-api-key", std::nullopt), ""},
        {"hyperliquid-perp", entry("my-api-key", ""), ""},
        {"hyperliquid-perp", entry("", lower), h_lower},  // case matters
        {"aster-perp", entry("my-api-key", lower), h_lower},
        {"aster-spot", entry("", lower), h_lower},
        {"aster-other", entry("my-api-key", lower), h_lower},
        {"aster-perp-v1", entry("my-api-key", lower), h_key},
        {"orderly-woofi_pro", entry("my-api-key", lower), h_key},
        {"binance-futures", entry("my-api-key", std::nullopt), h_key},
        {"binance-futures", entry("", lower), ""},
        {"Hyperliquid-perp", entry("my-api-key", lower), h_key},  // prefix test is case-sensitive
    };
    for (const auto& c : cases) {
        EXPECT_EQ(public_config::user_id(c.name, c.entry), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace corvanite
