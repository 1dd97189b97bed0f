// The wallet-key check of the Hyperliquid and Aster warm-ups.
#include <gtest/gtest.h>

#include "executor/ticket_executor/init.hpp"

namespace corvanite::ticket_executor::init {
namespace {

public_config::ExchangeCredentials entry(std::optional<std::string> key, std::optional<std::string> address) {
    public_config::ExchangeCredentials e;
    e.private_key = std::move(key);
    e.wallet_address = std::move(address);
    return e;
}

TEST(ResolveSignerAddress, DerivesChecksAndKeepsTheConfiguredText) {
    const std::string key = "0x" + std::string(63, '0') + "1";
    auto derived = resolve_signer_address("hyperliquid-perp", entry(key, std::nullopt));
    ASSERT_TRUE(derived) << derived.error();
    EXPECT_EQ(derived->address, "0x7e5f4552091a69125d5dfcb7b8c2659029395bdf");
    EXPECT_EQ(derived->private_key, key);

    // Differing only in letter case: accepted and returned as configured.
    const std::string checksummed = "0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf";
    auto same = resolve_signer_address("hyperliquid-spot", entry(key.substr(2), checksummed));
    ASSERT_TRUE(same) << same.error();
    EXPECT_EQ(same->address, checksummed);
    EXPECT_EQ(same->private_key, key.substr(2));

    EXPECT_EQ(resolve_signer_address("aster-perp", entry(key, "0x14791697260e4c9a71f18484c9f997b308e59325")).error(),
              "aster-perp: private_key controls 0x7e5f4552091a69125d5dfcb7b8c2659029395bdf, not the configured "
              "wallet_address 0x14791697260e4c9a71f18484c9f997b308e59325 \xe2\x80\x94 omit wallet_address to use the "
              "derived one");
    EXPECT_EQ(resolve_signer_address("hyperliquid-perp", entry(key, "7e5f4552091a69125d5dfcb7b8c2659029395bdf"))
                  .error()
                  .substr(0, 40),
              "hyperliquid-perp: private_key controls 0");
    EXPECT_EQ(resolve_signer_address("hyperliquid-perp", entry(std::nullopt, checksummed)).error(),
              "hyperliquid-perp: missing private_key");
    // The key itself never appears in the error.
    const std::string bad = "0x" + std::string(62, '0') + "zz";
    auto refused = resolve_signer_address("hyperliquid-perp", entry(bad, std::nullopt)).error();
    EXPECT_EQ(refused, "hyperliquid-perp: invalid private_key: invalid agent private key: Invalid character at position 62");
    EXPECT_EQ(resolve_signer_address("hyperliquid-perp", entry(std::string(64, '0'), std::nullopt)).error(),
              "hyperliquid-perp: invalid private_key: invalid agent private key: signature error");
}

}  // namespace
}  // namespace corvanite::ticket_executor::init
