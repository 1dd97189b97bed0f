// One reader for wallet keys: the Hyperliquid and Aster warm-ups and `check` derive the same
// address from the same key texts and refuse the same ones, so no entry passes one and fails
// the other (set-credentials goes through the same reader; its table is with the CLI tests).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exchange_lib/api/hyperliquid/sign.hpp"
#include "executor/pub_cli/check/clients.hpp"
#include "executor/ticket_executor/init.hpp"

namespace corvanite::wallet_key_test {
namespace {

const char* const kEntries[] = {"hyperliquid-perp", "hyperliquid-spot", "aster-perp", "aster-spot"};

public_config::ExchangeCredentials entry(std::string key) {
    public_config::ExchangeCredentials e;
    e.private_key = std::move(key);
    return e;
}

TEST(WalletKey, WellKnownKeysGiveTheirAddressOnEveryPath) {
    struct Case {
        std::string key;
        std::string address;
    };
    const std::vector<Case> cases = {
        {"0x0000000000000000000000000000000000000000000000000000000000000001",
         "0x7e5f4552091a69125d5dfcb7b8c2659029395bdf"},
        {"0000000000000000000000000000000000000000000000000000000000000002",
         "0x2b5ad5c4795c026514f8317c7a215e218dccd6cf"},
        {"0x4C0883A69102937D6231471B5DBB6204FE5129617082792AE468D01A3F362318",
         "0x2c7536e3605d9c16a7a3d7b1898e529396a65c23"},
        // Leading zero bytes left out: 24 bytes is the shortest key taken.
        {"0x" + std::string(46, '0') + "01", "0x7e5f4552091a69125d5dfcb7b8c2659029395bdf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(*hyperliquid::sign::private_key_to_address(c.key), c.address);
        for (const char* name : kEntries) {
            auto warm = ticket_executor::init::resolve_signer_address(name, entry(c.key));
            ASSERT_TRUE(warm) << name << ": " << warm.error();
            EXPECT_EQ(warm->address, c.address) << name;
            auto checked = pub_cli::check::wallet_address(name, entry(c.key));
            ASSERT_TRUE(checked) << name << ": " << checked.error();
            EXPECT_EQ(checked->address, c.address) << name;
        }
    }
}

TEST(WalletKey, WhatTheWarmUpRefusesCheckRefusesWithTheSameReason) {
    const std::string one = std::string(63, '0') + "1";
    const std::vector<std::string> keys = {
        "",
        "0x",
        "zz" + std::string(62, '0'),
        "0x01",
        std::string(64, '0'),
        "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141",  // the group order
        "0X" + one,                                                          // capital X is no prefix
        "0x" + one + "00",                                                   // 33 bytes
        "0x" + std::string(44, '0') + "01",                                  // 23 bytes
    };
    for (const std::string& key : keys) {
        SCOPED_TRACE(key);
        const auto reader = hyperliquid::sign::private_key_to_address(key);
        ASSERT_FALSE(reader);
        for (const char* name : kEntries) {
            auto warm = ticket_executor::init::resolve_signer_address(name, entry(key));
            ASSERT_FALSE(warm) << name;
            EXPECT_EQ(warm.error(), std::string(name) + ": invalid private_key: " + reader.error().message());
            auto checked = pub_cli::check::wallet_address(name, entry(key));
            ASSERT_FALSE(checked) << name;
            EXPECT_EQ(checked.error(), warm.error());
            if (key.size() > 4) {
                EXPECT_EQ(warm.error().find(key), std::string::npos);
            }
        }
    }
}

}  // namespace
}  // namespace corvanite::wallet_key_test
