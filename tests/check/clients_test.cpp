// The wallet identity of the wallet-signed entries and the OKX passphrase rule.
#include <gtest/gtest.h>

#include "executor/pub_cli/check/clients.hpp"

namespace corvanite::check_test {
namespace {

using pub_cli::check::okx_passphrase_error;
using pub_cli::check::wallet_address;

// Private key 1 and its published address.
constexpr const char* kKeyOne = "0x0000000000000000000000000000000000000000000000000000000000000001";
constexpr const char* kAddressOne = "0x7e5f4552091a69125d5dfcb7b8c2659029395bdf";

public_config::ExchangeCredentials wallet(std::optional<std::string> key, std::optional<std::string> address) {
    public_config::ExchangeCredentials e;
    e.private_key = std::move(key);
    e.wallet_address = std::move(address);
    return e;
}

TEST(WalletAddress, DerivesAndChecksTheConfiguredAddress) {
    struct Case {
        std::string name;
        public_config::ExchangeCredentials entry;
        std::string address;  // expected on success
        std::string error;    // expected prefix on failure
    };
    const std::string no_prefix = std::string(kKeyOne).substr(2);
    const std::vector<Case> cases = {
        {"hyperliquid-perp", wallet(kKeyOne, std::nullopt), kAddressOne, ""},
        {"aster-perp", wallet(no_prefix, std::nullopt), kAddressOne, ""},
        // Kept as written when it matches in any letter case.
        {"aster-spot", wallet(kKeyOne, "0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf"),
         "0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf", ""},
        {"hyperliquid-spot", wallet(std::nullopt, kAddressOne), "", "hyperliquid-spot requires private_key"},
        {"aster-perp", wallet("0xzz", std::nullopt), "", "aster-perp: invalid private_key: invalid agent private key: "},
        {"hyperliquid-perp", wallet(kKeyOne, "7e5f4552091a69125d5dfcb7b8c2659029395bdf"), "",
         "hyperliquid-perp: private_key controls 0x7e5f4552091a69125d5dfcb7b8c2659029395bdf, not the configured "
         "wallet_address 7e5f4552091a69125d5dfcb7b8c2659029395bdf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + c.entry.private_key.value_or("-") + " " + c.entry.wallet_address.value_or("-"));
        auto got = wallet_address(c.name, c.entry);
        if (c.error.empty()) {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(got->address, c.address);
            EXPECT_EQ(got->private_key, *c.entry.private_key);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().rfind(c.error, 0), 0u) << got.error();
            EXPECT_EQ(got.error().find("0xzz"), std::string::npos);
        }
    }
}

TEST(OkxPassphrase, OnlyAnAbsentOneIsMissing) {
    EXPECT_EQ(okx_passphrase_error(std::nullopt).error(), "okx requires api_passphrase");
    EXPECT_EQ(okx_passphrase_error(std::string()).value(), "");
    EXPECT_EQ(okx_passphrase_error(std::string("p")).value(), "p");
}

}  // namespace
}  // namespace corvanite::check_test
