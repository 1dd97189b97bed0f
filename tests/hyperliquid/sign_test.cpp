// Hyperliquid actions, their MessagePack and JSON forms, L1 and user-signed signing, and
// wallet keys: byte for byte against the published vectors, every signature recovered.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/api/hyperliquid/actions.hpp"
#include "exchange_lib/api/hyperliquid/sign.hpp"
#include "exchange_lib/primitives/encoding.hpp"
#include "exchange_lib/primitives/evm.hpp"

namespace corvanite::hyperliquid::sign_test {
namespace {

using sign::float_to_wire;

constexpr std::string_view kKey = "0x0123456789012345678901234567890123456789012345678901234567890123";
constexpr std::string_view kKeyAddress = "0x14791697260e4c9a71f18484c9f997b308e59325";
constexpr std::uint64_t kNonce = 1700000000000;

std::string hex(const std::vector<std::uint8_t>& bytes) { return encoding::hex_encode(bytes); }
template <std::size_t N>
std::string hex(const std::array<std::uint8_t, N>& bytes) {
    return encoding::hex_encode(encoding::Bytes(bytes.data(), N));
}

template <class Action>
std::string packed(const Action& action) {
    std::vector<std::uint8_t> out;
    append_msgpack(out, action);
    return hex(out);
}

OrderWire vector_order() {
    OrderWire o;
    o.a = 3;
    o.b = true;
    o.p = "50000";
    o.s = "0.01";
    o.r = false;
    o.t.limit.tif = "Alo";
    return o;
}

TEST(HyperliquidFloatToWire, DecimalTexts) {
    const std::vector<std::pair<double, std::string>> cases = {
        {50000.0, "50000"},
        {0.00012, "0.00012"},
        {0.1 + 0.2, "0.3"},
        {1.5, "1.5"},
        {123456789.123456789, "123456789.12345679"},
        {0.000000004, "0"},
        {-0.0, "0"},
        {-0.000000004, "0"},
        {-1.25, "-1.25"},
        {0.001953125, "0.00195312"},  // a tie rounds to the even digit
        {1e21, "1000000000000000000000"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(float_to_wire(value), text) << value;
}

TEST(HyperliquidActions, PublishedMessagePackBytes) {
    EXPECT_EQ(packed(sign::cancel_action(0, 1)), "82a474797065a663616e63656ca763616e63656c739182a16100a16f01");
    EXPECT_EQ(packed(sign::update_leverage_action(0, true, 1)),
              "84a474797065ae7570646174654c65766572616765a5617373657400a7697343726f7373c3a86c6576657261676501");
    const std::string order = packed(sign::order_action(vector_order(), std::nullopt));
    EXPECT_EQ(order,
              "83a474797065a56f72646572a66f72646572739186a16103a162c3a170a53530303030a173a4302e3031a172c2a17481a56c"
              "696d697481a3746966a3416c6fa867726f7570696e67a26e61");
    EXPECT_EQ(order.size(), 75u * 2);
    EXPECT_EQ(to_json(sign::order_action(vector_order(), std::nullopt)),
              R"({"type":"order","orders":[{"a":3,"b":true,"p":"50000","s":"0.01","r":false,"t":{"limit":{"tif":"Alo"}}}],"grouping":"na"})");
    EXPECT_EQ(to_json(sign::cancel_action(0, 1)), R"({"type":"cancel","cancels":[{"a":0,"o":1}]})");
}

TEST(HyperliquidActions, IntegerAndTextHeaders) {
    // Asset index: fixint, uint8, uint16 forms.
    for (const auto& [asset, bytes] : std::vector<std::pair<std::uint32_t, std::string>>{
             {127, "a1617f"}, {128, "a161cc80"}, {10000, "a161cd2710"}, {70000, "a161ce00011170"}}) {
        EXPECT_NE(packed(sign::cancel_action(asset, 1)).find(bytes), std::string::npos) << asset;
    }
    OrderWire o = vector_order();
    o.c = "0x" + std::string(32, 'a');  // the 34-character client order id
    const std::string with_cloid = packed(sign::order_action(o, std::nullopt));
    EXPECT_NE(with_cloid.find("87a161"), std::string::npos);    // 7 entries
    EXPECT_NE(with_cloid.find("a163d922"), std::string::npos);  // "c" then str8 of 34
    o.c = std::string(30, 'b');
    EXPECT_NE(packed(sign::order_action(o, std::nullopt)).find("a163be"), std::string::npos);
    const std::string json = to_json(o);
    EXPECT_EQ(json.substr(json.size() - 37), R"("c":")" + std::string(30, 'b') + R"("})");

    // An amendment by exchange order id: uint64; by client order id: a plain string.
    EXPECT_NE(packed(sign::batch_modify_action(std::uint64_t{123456789012}, vector_order())).find("a36f6964cf0000001cbe991a14"),
              std::string::npos);
    EXPECT_EQ(to_json(sign::batch_modify_action(std::uint64_t{123456789012}, vector_order())).substr(0, 54),
              R"({"type":"batchModify","modifies":[{"oid":123456789012,)");
    EXPECT_NE(to_json(sign::batch_modify_action(std::string("0xabc"), vector_order())).find(R"({"oid":"0xabc","order":{"a":3)"),
              std::string::npos);
    EXPECT_EQ(to_json(sign::cancel_by_cloid_action(10005, "0x01")),
              R"({"type":"cancelByCloid","cancels":[{"asset":10005,"cloid":"0x01"}]})");
}

TEST(HyperliquidActions, BuilderComesFourthInBothForms) {
    const auto action = sign::order_action(vector_order(), BuilderInfo{"0x" + std::string(40, '1'), 15});
    const std::string bytes = packed(action);
    EXPECT_EQ(bytes.substr(0, 2), "84");
    // ... "grouping" "na" then "builder" {"b": <address>, "f": 15}
    EXPECT_NE(bytes.find("a867726f7570696e67a26e61a76275696c64657282a162d92a"), std::string::npos);
    EXPECT_EQ(bytes.substr(bytes.size() - 6), "a1660f");
    EXPECT_NE(to_json(action).find(R"("grouping":"na","builder":{"b":"0x1111111111111111111111111111111111111111","f":15}})"),
              std::string::npos);
}

TEST(HyperliquidActions, TimeInForceTexts) {
    using primitives::TimeInForce;
    EXPECT_EQ(sign::tif_wire(TimeInForce::Gtc), "Gtc");
    EXPECT_EQ(sign::tif_wire(TimeInForce::Ioc), "Ioc");
    EXPECT_EQ(sign::tif_wire(TimeInForce::Fok), "Ioc");
    EXPECT_EQ(sign::tif_wire(TimeInForce::PostOnly), "Alo");
    EXPECT_EQ(sign::tif_wire(TimeInForce::other("GTX")), "Gtc");
}

TEST(HyperliquidSign, OrderActionVectorMainnetAndTestnet) {
    std::vector<std::uint8_t> bytes;
    append_msgpack(bytes, sign::order_action(vector_order(), std::nullopt));
    auto cid = sign::connection_id(bytes, std::nullopt, kNonce, std::nullopt);
    ASSERT_TRUE(cid);
    EXPECT_EQ(hex(*cid), "48f4ba344713feefca6c12bd70aceded39ebb5722f7c08b6e5c1001d1ebd381f");

    const auto action = sign::order_action(vector_order(), std::nullopt);
    auto main = sign::sign_order_action(kKey, action, std::nullopt, kNonce, std::nullopt, false);
    ASSERT_TRUE(main);
    EXPECT_EQ(main->r, "0xb642d0ba32faed7c587319d351de2341f253e4ca1a147d2535a48a54756b6c6f");
    EXPECT_EQ(main->s, "0x5b70fc3c218d9f8206420518f01528c487e14a79dbdfc4e6a133cda337eefd2a");
    EXPECT_EQ(main->v, 28);
    auto test = sign::sign_order_action(kKey, action, std::nullopt, kNonce, std::nullopt, true);
    ASSERT_TRUE(test);
    EXPECT_EQ(test->r, "0x606e26c7f73e8b60632d27e4804bbff41da87c2618fe08ad358d93ecc163c831");
    EXPECT_EQ(test->s, "0x37dbf31ff04c62511f6292cdb60d2cce8afea0cceaebe79373ff1ad2866c1762");
    EXPECT_EQ(test->v, 28);

    // Both recover to the key's address under the "Exchange" domain (chain 1337, zero contract).
    EXPECT_EQ(sign::recover_address(sign::l1_action_digest("a", *cid), *main), kKeyAddress);
    EXPECT_EQ(sign::recover_address(sign::l1_action_digest("b", *cid), *test), kKeyAddress);
    const Digest domain = sign::eip712_domain_separator("Exchange", "1", 1337, Address{});
    std::vector<std::uint8_t> agent;
    for (const auto& part : {credential::keccak256("Agent(string source,bytes32 connectionId)"),
                             credential::keccak256("a"), *cid}) {
        agent.insert(agent.end(), part.begin(), part.end());
    }
    EXPECT_EQ(sign::eip712_digest(domain, credential::keccak256(encoding::Bytes(agent))),
              sign::l1_action_digest("a", *cid));
}

TEST(HyperliquidSign, SameInputsSameSignatureWithOrWithout0x) {
    const auto action = sign::cancel_action(0, 1);
    auto a = sign::sign_cancel_action(kKey, action, std::nullopt, kNonce, std::nullopt, false);
    auto b = sign::sign_cancel_action(kKey.substr(2), action, std::nullopt, kNonce, std::nullopt, false);
    auto c = sign::sign_cancel_action(kKey, action, std::nullopt, kNonce, std::nullopt, false);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(*a, *c);
    EXPECT_EQ(a->r.size(), 66u);
    EXPECT_EQ(a->s.size(), 66u);
    EXPECT_TRUE(a->v == 27 || a->v == 28);
    auto t = sign::sign_cancel_action(kKey, action, std::nullopt, kNonce, std::nullopt, true);
    EXPECT_NE(t->r, a->r);
}

TEST(HyperliquidSign, VaultAndExpiryPartsOfTheHashedBytes) {
    std::vector<std::uint8_t> cancel;
    append_msgpack(cancel, sign::cancel_action(0, 1));
    ASSERT_EQ(cancel.size(), 29u);
    auto manual = [&](std::vector<std::uint8_t> tail) {
        std::vector<std::uint8_t> all = cancel;
        for (int i = 7; i >= 0; --i) all.push_back(static_cast<std::uint8_t>(kNonce >> (8 * i)));
        all.insert(all.end(), tail.begin(), tail.end());
        return credential::keccak256(encoding::Bytes(all));
    };
    // 38 bytes without vault or expiry.
    EXPECT_EQ(*sign::connection_id(cancel, std::nullopt, kNonce, std::nullopt), manual({0x00}));
    std::vector<std::uint8_t> vault_tail{0x01};
    vault_tail.insert(vault_tail.end(), 20, 0xab);
    const std::string vault_lower = "0x" + std::string("abababababababababababababababababababab");
    EXPECT_EQ(*sign::connection_id(cancel, vault_lower, kNonce, std::nullopt), manual(vault_tail));
    EXPECT_EQ(*sign::connection_id(cancel, std::string("0xABABABABABABABABABABABABABABABABABABABAB"), kNonce, std::nullopt),
              manual(vault_tail));
    EXPECT_EQ(*sign::connection_id(cancel, std::nullopt, kNonce, std::uint64_t{0x0102030405060708}),
              manual({0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}));

    EXPECT_EQ(sign::connection_id(cancel, std::string("0xABC"), kNonce, std::nullopt).error().message(),
              "invalid address: 0xABC: Odd number of digits");
    EXPECT_EQ(sign::connection_id(cancel, "0x" + std::string(38, '1'), kNonce, std::nullopt).error().message(),
              "invalid address: 0x" + std::string(38, '1') + ": expected 20 bytes");
}

TEST(HyperliquidKeys, AddressesAndKeyErrors) {
    const std::string one = "0x" + std::string(63, '0') + "1";
    EXPECT_EQ(*sign::private_key_to_address(one), "0x7e5f4552091a69125d5dfcb7b8c2659029395bdf");
    EXPECT_EQ(*sign::private_key_to_address(kKey), kKeyAddress);
    EXPECT_EQ(*sign::private_key_to_address(kKey.substr(2)), kKeyAddress);
    EXPECT_EQ(*sign::private_key_to_address("0x0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF"),
              *sign::private_key_to_address("0x0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"));
    // A 31-byte key is the 32-byte key with a leading zero byte.
    const std::string key31 = std::string(kKey.substr(4));
    const std::string key32 = "0x00" + key31;
    EXPECT_EQ(*sign::private_key_to_address(key31), *sign::private_key_to_address(key32));
    auto digest = credential::keccak256("x");
    EXPECT_EQ(*sign::sign_digest(key31, digest), *sign::sign_digest(key32, digest));

    const std::vector<std::pair<std::string, std::string>> bad = {
        {"0x123", "invalid agent private key: Odd number of digits"},
        {"0x0123g5", "invalid agent private key: Invalid character at position 4"},
        {"0X" + std::string(kKey.substr(2)), "invalid agent private key: Invalid character at position 1"},
        {std::string(46, '1'), "invalid agent private key: signature error"},  // 23 bytes
        {std::string(66, '1'), "invalid agent private key: signature error"},  // 33 bytes
        {std::string(64, '0'), "invalid agent private key: signature error"},
        {std::string(64, 'f'), "invalid agent private key: signature error"},  // not below the order
    };
    for (const auto& [key, text] : bad) {
        auto address = sign::private_key_to_address(key);
        ASSERT_FALSE(address) << key;
        EXPECT_EQ(address.error().message(), text);
        EXPECT_EQ(address.error().kind(), HyperliquidSignError::InvalidPrivateKey);
        EXPECT_EQ(sign::sign_digest(key, digest).error().message(), text);
    }
}

// A mistyped key is still mostly the real key: its error text names where the bad digit is and
// carries none of the key's characters, whatever the bad one is and whichever call refuses it.
TEST(HyperliquidKeys, BadDigitErrorCarriesNoKeyCharacter) {
    const std::string good(kKey.substr(2));
    for (const char bad : {'Z', 'q', '#', '\'', '\t', '\x7f', '\xc3'}) {
        std::string key = "0x" + good;
        key[2 + 10] = bad;
        const std::string expected = "invalid agent private key: Invalid character at position 10";
        auto address = sign::private_key_to_address(key);
        ASSERT_FALSE(address);
        EXPECT_EQ(address.error().message(), expected);
        auto signature = sign::sign_order_action(key, sign::order_action(vector_order(), std::nullopt),
                                                 std::nullopt, kNonce, std::nullopt, false);
        ASSERT_FALSE(signature);
        EXPECT_EQ(signature.error().message(), expected);
        EXPECT_EQ(address.error().message().find(bad), std::string::npos);
        EXPECT_EQ(address.error().message().find("0123456789"), std::string::npos);
    }
}

TEST(HyperliquidEip712, MailExampleOfTheStandard) {
    using credential::keccak256;
    auto cat = [](std::initializer_list<std::array<std::uint8_t, 32>> parts) {
        std::vector<std::uint8_t> all;
        for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return keccak256(encoding::Bytes(all));
    };
    auto address_word = [](std::string_view addr) {
        std::array<std::uint8_t, 32> w{};
        const auto bytes = *sign::parse_address(addr);
        std::copy(bytes.begin(), bytes.end(), w.begin() + 12);
        return w;
    };
    const auto person_type = keccak256("Person(string name,address wallet)");
    const auto from = cat({person_type, keccak256("Cow"), address_word("0xCD2a3d9F938E13CD947Ec05AbC7FE734Df8DD826")});
    const auto to = cat({person_type, keccak256("Bob"), address_word("0xbBbBBBBbbBBBbbbBbbBbbbbBBbBbbbbBbBbbBBbB")});
    const auto mail = cat({keccak256("Mail(Person from,Person to,string contents)Person(string name,address wallet)"),
                           from, to, keccak256("Hello, Bob!")});
    const auto domain =
        sign::eip712_domain_separator("Ether Mail", "1", 1, *sign::parse_address("0xCcCCccccCCCCcCCCCCCcCcCccCcCCCcCcccccccC"));
    EXPECT_EQ(hex(domain), "f2cee375fa42b42143804025fc449deafd50cc031ca257e0b194a650a912090f");
    EXPECT_EQ(hex(mail), "c52c0ee5d84264471806290a3f2c4cecfc5490626bf912d01f240d7a274b371e");
    EXPECT_EQ(hex(sign::eip712_digest(domain, mail)),
              "be609aee343fb3c4b28e1df9e632fca64fcfaede20f02e86244efddf30957bd2");
}

TEST(HyperliquidApproveBuilderFee, RecoversToTheWalletAndSignsTheExactTexts) {
    const std::string builder = "0x" + std::string(40, 'b');
    auto main = sign::sign_approve_builder_fee(kKey, "0.015%", builder, kNonce, false);
    ASSERT_TRUE(main);
    EXPECT_EQ(sign::recover_address(*sign::approve_builder_fee_digest("0.015%", builder, kNonce, false), *main),
              kKeyAddress);
    // Upper-case builder hex signs the same; the fee text is signed as written; the network
    // only changes the chain text.
    EXPECT_EQ(*sign::sign_approve_builder_fee(kKey, "0.015%", "0x" + std::string(40, 'B'), kNonce, false), *main);
    EXPECT_NE(*sign::sign_approve_builder_fee(kKey, "0.0150%", builder, kNonce, false), *main);
    auto test = sign::sign_approve_builder_fee(kKey, "0.015%", builder, kNonce, true);
    ASSERT_TRUE(test);
    EXPECT_NE(*test, *main);
    EXPECT_EQ(sign::recover_address(*sign::approve_builder_fee_digest("0.015%", builder, kNonce, true), *test),
              kKeyAddress);
    EXPECT_EQ(sign::sign_approve_builder_fee(kKey, "0.015%", "0x" + std::string(39, 'b'), kNonce, false)
                  .error()
                  .message(),
              "invalid address: 0x" + std::string(39, 'b') + ": Odd number of digits");
    EXPECT_EQ(sign::sign_approve_builder_fee("0x12", "0.015%", builder, kNonce, false).error().message(),
              "invalid agent private key: signature error");
}

}  // namespace
}  // namespace corvanite::hyperliquid::sign_test
