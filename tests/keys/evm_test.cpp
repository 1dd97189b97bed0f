// Keccak-256 against published vectors, Orderly account ids.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "exchange_lib/primitives/evm.hpp"

namespace corvanite::credential {
namespace {

std::string hex(const Keccak256Digest& d) { return encoding::hex_encode(encoding::Bytes(d.data(), d.size())); }

TEST(Keccak256, PublishedVectors) {
    EXPECT_EQ(hex(keccak256("")), "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
    EXPECT_EQ(hex(keccak256("abc")), "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45");
    EXPECT_EQ(hex(keccak256("EIP712Domain(string name,string version,uint256 chainId,address verifyingContract)")),
              "8b73c3c69bb8fe3d512ecc4cf759cc79239f7b179b0ffacaa9a75d522b39400f");
    // Function selector of an ERC-20 transfer: the first four bytes.
    EXPECT_EQ(hex(keccak256("transfer(address,uint256)")).substr(0, 8), "a9059cbb");
}

// Messages around the 136-byte block: the padding alone, or a block and more. Bytes 7i + 3.
TEST(Keccak256, BlockBoundaries) {
    const std::pair<std::size_t, const char*> cases[] = {
        {135, "00ef96af9cf4b24c7f269d922294444a197d0a33638c2e56634c57e892103a8f"},
        {136, "742061bcad767ed4c4f5883b1dcb1aad11afdcc140dc469d953759b127b9f9ed"},
        {137, "e3371f61e770abf254c34239c3b0099ad90594507415bc81dd0a10b9692bbf2a"},
        {272, "ac141fd7b0a0ffcd2e967254d508da3ec616596493c36fa304425647d90e6de5"},
        {300, "fa75f2293be9f9a14dcdeeff53f7b91ff6a2b1331b13886e69077ab1cf8252a9"},
    };
    for (const auto& [size, digest] : cases) {
        std::vector<std::uint8_t> data(size);
        for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
        EXPECT_EQ(hex(keccak256(encoding::Bytes(data.data(), data.size()))), digest) << size;
    }
}

TEST(OrderlyAccountId, DerivedFromAddressAndBroker) {
    const std::string address = "0x7e5f4552091a69125d5dfcb7b8c2659029395bdf";
    auto id = orderly_account_id(address, "woofi_pro");
    ASSERT_TRUE(id);
    ASSERT_EQ(id->size(), 66u);
    EXPECT_EQ(id->substr(0, 2), "0x");

    std::array<std::uint8_t, 64> preimage{};
    auto raw = encoding::hex_decode(address.substr(2));
    std::copy(raw->begin(), raw->end(), preimage.begin() + 12);
    const auto broker = keccak256("woofi_pro");
    std::copy(broker.begin(), broker.end(), preimage.begin() + 32);
    EXPECT_EQ(*id, "0x" + hex(keccak256(encoding::Bytes(preimage.data(), preimage.size()))));

    EXPECT_EQ(orderly_account_id("  0X7E5F4552091A69125D5DFCB7B8C2659029395BDF ", "woofi_pro"), id);
    EXPECT_NE(orderly_account_id(address, "orderly"), id);

    EXPECT_EQ(orderly_account_id("0x7e5f", "b").error(), OrderlyKeyError::wallet_address_length(4));
    EXPECT_EQ(orderly_account_id("0xzz", "b").error(), OrderlyKeyError::wallet_address_not_hex("0xzz"));
    EXPECT_EQ(orderly_account_id(address, "").error(), OrderlyKeyError::empty_broker_id());
}

}  // namespace
}  // namespace corvanite::credential
