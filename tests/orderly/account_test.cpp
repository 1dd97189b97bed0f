// Orderly account derivations and the two onboarding signatures, against values computed apart.
#include <string>

#include <gtest/gtest.h>

#include "exchange_lib/api/hyperliquid/sign.hpp"
#include "exchange_lib/api/orderly/account.hpp"
#include "exchange_lib/primitives/encoding.hpp"
#include "tests/orderly/fixture.hpp"

namespace corvanite::orderly::account_test {
namespace {

using namespace orderly_test;

onboarding::Digest digest_of(std::string_view hex) {
    onboarding::Digest d{};
    const auto raw = encoding::hex_decode(hex).value();
    std::copy(raw.begin(), raw.end(), d.begin());
    return d;
}

// Splits "0x" r s v into the recoverable form.
hyperliquid::HlSignature split(const std::string& sig) {
    EXPECT_EQ(sig.size(), 132u);
    EXPECT_TRUE(sig.starts_with("0x"));
    hyperliquid::HlSignature out;
    out.r = "0x" + sig.substr(2, 64);
    out.s = "0x" + sig.substr(66, 64);
    out.v = static_cast<std::uint8_t>(std::stoi(sig.substr(130, 2), nullptr, 16));
    return out;
}

TEST(OrderlyAccount, AccountIdAndEntryName) {
    EXPECT_EQ(account::account_id(kWalletAddress, "woofi_pro"), std::string(kAccountId));
    // Checksummed, upper-case prefix and blanks around the address give the same id.
    EXPECT_EQ(account::account_id("  0X2c7536E3605D9C16a7a3D7b1898e529396a65c23 ", "woofi_pro"),
              std::string(kAccountId));
    EXPECT_NE(account::account_id(kWalletAddress, "orderly").value(), kAccountId);
    EXPECT_EQ(account::config_entry_name("woofi_pro"), "orderly-woofi_pro");

    struct Case {
        std::string address;
        std::string broker;
        std::string message;
    } cases[] = {
        {std::string(kWalletAddress), "", "orderly requires a broker_id (e.g. woofi_pro)"},
        {"0x1234", "woofi_pro", "wallet address must be 20 bytes (40 hex chars), got 4"},
        {"0xzz7536e3605d9c16a7a3d7b1898e529396a65c23", "woofi_pro",
         "wallet address must be hex: 0xzz7536e3605d9c16a7a3d7b1898e529396a65c23"},
    };
    for (const auto& c : cases) {
        auto id = account::account_id(c.address, c.broker);
        ASSERT_FALSE(id) << c.address;
        EXPECT_EQ(id.error().message(), c.message);
    }
}

TEST(OrderlyAccount, PublicKeyStringOfAFixedSeed) {
    const auto texts = account::public_key_string(kSeed);
    EXPECT_EQ(texts.secret, kSeedB58);
    EXPECT_EQ(texts.public_key, "ed25519:" + std::string(kPublicB58));
}

TEST(OrderlyOnboarding, DigestsMatchAnEncoderWrittenApart) {
    // A nonce above 2^64 is encoded in full.
    const Uint128 nonce = (Uint128(1) << 64) + 12345;
    EXPECT_EQ(onboarding::uint128_text(nonce), "18446744073709563961");
    EXPECT_EQ(onboarding::registration_digest("woofi_pro", 42161, 1700000000000, nonce),
              digest_of("5f63ed9e320f07438a15980198d7b51d72c5202f7720e96158741b745bc3043b"));
    EXPECT_EQ(onboarding::add_orderly_key_digest("woofi_pro", 42161, "ed25519:" + std::string(kPublicB58),
                                                 "read,trading", 1700000000000, 1700000000000 + 364 * 86400000ull),
              digest_of("b827f5a74012aaf2897ea3526e5de9157646941085bd68396c8a89c55379b416"));
}

TEST(OrderlyOnboarding, SignaturesRecoverToTheWallet) {
    const Uint128 nonce = (Uint128(1) << 64) + 12345;
    const auto reg = onboarding::registration_signature(kWalletKey, "woofi_pro", 42161, 1700000000000, nonce);
    ASSERT_TRUE(reg);
    const auto reg_sig = split(*reg);
    EXPECT_TRUE(reg_sig.v == 27 || reg_sig.v == 28);
    EXPECT_TRUE(encoding::hex_decode(reg->substr(2)));
    EXPECT_EQ(hyperliquid::sign::recover_address(
                  onboarding::registration_digest("woofi_pro", 42161, 1700000000000, nonce), reg_sig),
              std::string(kWalletAddress));

    const std::string pub = "ed25519:" + std::string(kPublicB58);
    const auto add = onboarding::add_orderly_key_signature(kWalletKey.substr(2), "woofi_pro", 421614, pub,
                                                           "read, trading", 1, 2);
    ASSERT_TRUE(add);
    EXPECT_EQ(hyperliquid::sign::recover_address(
                  onboarding::add_orderly_key_digest("woofi_pro", 421614, pub, "read, trading", 1, 2), split(*add)),
              std::string(kWalletAddress));
    // Deterministic (RFC 6979).
    EXPECT_EQ(add, onboarding::add_orderly_key_signature(kWalletKey, "woofi_pro", 421614, pub, "read, trading", 1, 2));
    for (char c : *add) EXPECT_FALSE(c >= 'A' && c <= 'F');
}

TEST(OrderlyOnboarding, ABadKeyIsRefusedWithoutQuotingIt) {
    const std::string bad = "0x" + std::string(63, '7') + "g";
    const auto sig = onboarding::registration_signature(bad, "woofi_pro", 42161, 1, 1);
    ASSERT_FALSE(sig);
    EXPECT_TRUE(sig.error().message().starts_with("invalid wallet private key: ")) << sig.error().message();
    EXPECT_EQ(sig.error().message().find("7777"), std::string::npos);
}

}  // namespace
}  // namespace corvanite::orderly::account_test
