// Every venue that sends a wallet signature as one text (Aster requests and its builder
// approval, Orderly registration and key delegation) writes it the same way: "0x", r, s and v.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "exchange_lib/api/aster/sign.hpp"
#include "exchange_lib/api/hyperliquid/sign.hpp"
#include "exchange_lib/api/orderly/account.hpp"

namespace corvanite::wallet_signature_text_test {
namespace {

constexpr std::string_view kKey = "0x0123456789012345678901234567890123456789012345678901234567890123";

TEST(WalletSignatureText, RsThenVInTwoLowerCaseHexDigits) {
    hyperliquid::HlSignature sig;
    sig.r = "0x" + std::string(64, 'a');
    sig.s = "0x" + std::string(62, '0') + "0f";
    sig.v = 28;
    EXPECT_EQ(hyperliquid::rsv_text(sig), "0x" + std::string(64, 'a') + std::string(62, '0') + "0f" + "1c");
    sig.v = 27;
    EXPECT_EQ(hyperliquid::rsv_text(sig).substr(130), "1b");
}

struct Row {
    std::string_view venue;
    hyperliquid::Digest digest;
    std::function<std::string()> sign;
};

TEST(WalletSignatureText, EachVenueSignsItsDigestIntoTheSameText) {
    const std::uint64_t ts = 1700000000000;
    const Row rows[] = {
        {"aster request", aster::sign::message_digest("symbol=BTCUSDT&side=BUY", aster::sign::kMainnetChainId),
         [] {
             return *aster::sign::sign_digest(
                 kKey, aster::sign::message_digest("symbol=BTCUSDT&side=BUY", aster::sign::kMainnetChainId));
         }},
        {"orderly registration", orderly::onboarding::registration_digest("woofi_pro", 42161, ts, 7),
         [ts] { return *orderly::onboarding::registration_signature(kKey, "woofi_pro", 42161, ts, 7); }},
        {"orderly key delegation",
         orderly::onboarding::add_orderly_key_digest("woofi_pro", 42161, "ed25519:abc", "read,trading", ts,
                                                     ts + 86400000),
         [ts] {
             return *orderly::onboarding::add_orderly_key_signature(kKey, "woofi_pro", 42161, "ed25519:abc",
                                                                    "read,trading", ts, ts + 86400000);
         }},
    };
    const std::string address = *hyperliquid::sign::private_key_to_address(kKey);
    for (const Row& row : rows) {
        const std::string text = row.sign();
        EXPECT_EQ(text, hyperliquid::rsv_text(*hyperliquid::sign::sign_digest(kKey, row.digest))) << row.venue;
        ASSERT_EQ(text.size(), 132u) << row.venue;
        EXPECT_TRUE(text.starts_with("0x")) << row.venue;
        EXPECT_EQ(text.find_first_not_of("0123456789abcdef", 2), std::string::npos) << row.venue;
        EXPECT_TRUE(text.ends_with("1b") || text.ends_with("1c")) << row.venue;
        EXPECT_EQ(aster::sign::recover(row.digest, text), address) << row.venue;
    }
}

}  // namespace
}  // namespace corvanite::wallet_signature_text_test
