// Hyperliquid post frames: the envelope byte for byte with a fixed key and nonce, the action
// each request becomes, the builder rule, and every signature recovering to the key's address
// over the action the frame carries.
#include <cstdint>
#include <optional>
#include <string>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "exchange_lib/api/hyperliquid/sign.hpp"
#include "exchange_lib/ws_api/hyperliquid/msg.hpp"

namespace corvanite::ws_api::hyperliquid::post_frames_test {
namespace {

namespace hl = corvanite::hyperliquid;

constexpr std::string_view kKey = "0x0123456789012345678901234567890123456789012345678901234567890123";
constexpr std::string_view kKeyAddress = "0x14791697260e4c9a71f18484c9f997b308e59325";
constexpr std::string_view kBuilder = "0xABCDEF0123456789ABCDEF0123456789ABCDEF01";
constexpr std::uint64_t kNonce = 1700000000000;

credential::HyperliquidCredential cred(std::optional<std::string> vault = std::nullopt) {
    return {"hyperliquid-perp", std::string(kKeyAddress), std::string(kKey), std::move(vault), std::nullopt};
}

primitives::OrderRequest btc_order() {
    primitives::OrderRequest o;
    o.client_order_id = "0x00000000000000000000000000000001";
    o.symbol = {"btc", "usdc"};
    o.side = primitives::Side::Sell;
    o.price = 50000.0;
    o.size = 0.01;
    o.time_in_force = primitives::TimeInForce::PostOnly;
    return o;
}

hl::HlSignature signature_of(const boost::json::value& frame) {
    const auto& s = frame.at("request").at("payload").at("signature");
    return {std::string(s.at("r").as_string()), std::string(s.at("s").as_string()),
            static_cast<std::uint8_t>(s.at("v").to_number<int>())};
}

template <class Action>
std::optional<std::string> signer(const Action& action, const boost::json::value& frame, bool testnet,
                                  const std::optional<std::string>& vault = std::nullopt,
                                  std::optional<std::uint64_t> expires_after = std::nullopt) {
    std::vector<std::uint8_t> packed;
    hl::append_msgpack(packed, action);
    auto cid = hl::sign::connection_id(packed, vault, kNonce, expires_after);
    if (!cid) return std::nullopt;
    return hl::sign::recover_address(hl::sign::l1_action_digest(testnet ? "b" : "a", *cid), signature_of(frame));
}

TEST(HyperliquidPostFrames, PlaceEnvelopeInOrderWithBuilderOnMainnetOnly) {
    const auto order = btc_order();
    const auto builder = msg::default_builder(cred(), false, kBuilder);
    ASSERT_TRUE(builder);
    EXPECT_EQ(builder->b, "0xabcdef0123456789abcdef0123456789abcdef01");
    EXPECT_EQ(builder->f, 15u);
    auto frame = msg::place_order_frame(1, kNonce, order, 0, builder, cred(), false);
    ASSERT_TRUE(frame) << frame.error().message();
    const std::string action =
        R"({"type":"order","orders":[{"a":0,"b":false,"p":"50000","s":"0.01","r":false,"t":{"limit":{"tif":"Alo"}},)"
        R"("c":"0x00000000000000000000000000000001"}],"grouping":"na","builder":{"b":"0xabcdef0123456789abcdef0123456789abcdef01","f":15}})";
    EXPECT_TRUE(frame->starts_with(R"({"method":"post","id":1,"request":{"type":"action","payload":{"action":)" +
                                   action + R"(,"nonce":1700000000000,"signature":{"r":"0x)"))
        << *frame;
    EXPECT_TRUE(frame->ends_with(R"(},"vaultAddress":null}}})")) << *frame;
    const auto doc = boost::json::parse(*frame);
    EXPECT_EQ(signer(hl::sign::order_action(msg::order_wire(order, 0), builder), doc, false), kKeyAddress);

    // Testnet: no builder at all, signed for the testnet source.
    EXPECT_FALSE(msg::default_builder(cred(), true, kBuilder));
    auto test = msg::place_order_frame(7, kNonce, order, 0, std::nullopt, cred(), true);
    ASSERT_TRUE(test);
    EXPECT_EQ(test->find("builder"), std::string::npos);
    EXPECT_EQ(signer(hl::sign::order_action(msg::order_wire(order, 0), std::nullopt), boost::json::parse(*test), true),
              kKeyAddress);
}

// The expiry the venue refuses an action after goes last in the payload and inside what the
// signature covers: signed without it, the same frame recovers to another address.
TEST(HyperliquidPostFrames, PlacesAndAmendsCarryTheirExpiryUnderTheSignature) {
    constexpr std::uint64_t kExpires = kNonce + 10'000;
    const auto order = btc_order();
    auto place = msg::place_order_frame(1, kNonce, order, 0, std::nullopt, cred(), false, kExpires);
    ASSERT_TRUE(place) << place.error().message();
    EXPECT_TRUE(place->ends_with(R"(},"vaultAddress":null,"expiresAfter":1700000010000}}})")) << *place;
    const auto placed = boost::json::parse(*place);
    const auto action = hl::sign::order_action(msg::order_wire(order, 0), std::nullopt);
    EXPECT_EQ(signer(action, placed, false, std::nullopt, kExpires), kKeyAddress);
    EXPECT_NE(signer(action, placed, false), kKeyAddress);

    const std::string vault = "0x0000000000000000000000000000000000000001";
    auto amend = msg::modify_order_frame(3, kNonce, order, 4, cred(vault), true, kExpires);
    ASSERT_TRUE(amend);
    EXPECT_TRUE(amend->ends_with(R"(,"vaultAddress":"0x0000000000000000000000000000000000000001","expiresAfter":1700000010000}}})"))
        << *amend;
    EXPECT_EQ(signer(hl::sign::batch_modify_action(hl::OidOrCloid(order.client_order_id), msg::order_wire(order, 4)),
                     boost::json::parse(*amend), true, vault, kExpires),
              kKeyAddress);

    // The digest written in place is the one the action records give.
    const msg::WireNumbers numbers(order);
    std::vector<std::uint8_t> packed;
    hl::append_msgpack(packed, action);
    auto cid = hl::sign::connection_id(packed, std::nullopt, kNonce, kExpires);
    ASSERT_TRUE(cid);
    auto digest = msg::place_order_digest(numbers, kNonce, order, 0, std::nullopt, std::nullopt, false, kExpires);
    ASSERT_TRUE(digest);
    EXPECT_EQ(*digest, hl::sign::l1_action_digest("a", *cid));
}

TEST(HyperliquidPostFrames, BuilderRule) {
    // Empty in this build, the account itself (any case, vault first), testnet: none.
    EXPECT_FALSE(msg::default_builder(cred(), false, ""));
    auto self = cred();
    self.wallet_address = "0xabcdef0123456789abcdef0123456789abcdef01";
    EXPECT_FALSE(msg::default_builder(self, false, kBuilder));
    EXPECT_FALSE(msg::default_builder(cred("0xABCDEF0123456789ABCDEF0123456789ABCDEF01"), false, kBuilder));
    EXPECT_TRUE(msg::default_builder(cred("0x0000000000000000000000000000000000000001"), false, kBuilder));
}

TEST(HyperliquidPostFrames, CancelAndAmendNameTheOrderByItsClientId) {
    auto cancel = msg::cancel_order_frame(2, kNonce, 10005, "0xabc", cred("0x0000000000000000000000000000000000000001"),
                                          false);
    ASSERT_TRUE(cancel);
    EXPECT_NE(cancel->find(R"("action":{"type":"cancelByCloid","cancels":[{"asset":10005,"cloid":"0xabc"}]},"nonce":)"),
              std::string::npos)
        << *cancel;
    EXPECT_TRUE(cancel->ends_with(R"(,"vaultAddress":"0x0000000000000000000000000000000000000001"}}})"));
    EXPECT_EQ(signer(hl::sign::cancel_by_cloid_action(10005, "0xabc"), boost::json::parse(*cancel), false,
                     std::string("0x0000000000000000000000000000000000000001")),
              kKeyAddress);

    auto order = btc_order();
    order.side = primitives::Side::Buy;
    order.price = 50001.5;  // six figures: five are sent
    order.time_in_force = primitives::TimeInForce::Gtc;
    auto amend = msg::modify_order_frame(3, kNonce, order, 4, cred(), true);
    ASSERT_TRUE(amend);
    EXPECT_NE(amend->find(R"("action":{"type":"batchModify","modifies":[{"oid":"0x00000000000000000000000000000001",)"
                          R"("order":{"a":4,"b":true,"p":"50002","s":"0.01","r":false,"t":{"limit":{"tif":"Gtc"}},)"
                          R"("c":"0x00000000000000000000000000000001"}}]})"),
              std::string::npos)
        << *amend;
    EXPECT_EQ(signer(hl::sign::batch_modify_action(hl::OidOrCloid(order.client_order_id), msg::order_wire(order, 4)),
                     boost::json::parse(*amend), true),
              kKeyAddress);
}

TEST(HyperliquidPostFrames, PricesAndTimeInForce) {
    struct Case {
        double price;
        const char* wire;
    };
    // Integers always pass; anything else keeps five significant figures.
    for (const Case& c : {Case{50000.0, "50000"}, Case{123456.0, "123456"}, Case{65002.799999999996, "65003"},
                          Case{0.1 + 0.2, "0.3"}, Case{1.234567, "1.2346"}, Case{0.000123456, "0.00012346"}}) {
        EXPECT_EQ(msg::price_wire(c.price), c.wire) << c.price;
    }
    auto order = btc_order();
    struct Tif {
        primitives::TimeInForce tif;
        const char* wire;
    };
    for (const Tif& t : {Tif{primitives::TimeInForce::Gtc, "Gtc"}, Tif{primitives::TimeInForce::Ioc, "Ioc"},
                         Tif{primitives::TimeInForce::PostOnly, "Alo"}, Tif{primitives::TimeInForce::other("GTD"), "Gtc"}}) {
        order.time_in_force = t.tif;
        EXPECT_EQ(msg::order_wire(order, 0).t.limit.tif, t.wire);
    }
}

TEST(HyperliquidPostFrames, BadKeyIsAnErrorWithoutTheKeyAndRedactionHidesTheSignature) {
    auto bad = cred();
    bad.private_key = "0x1234";
    auto frame = msg::place_order_frame(1, kNonce, btc_order(), 0, std::nullopt, bad, false);
    ASSERT_FALSE(frame);
    EXPECT_EQ(frame.error().kind(), hl::HyperliquidSignError::InvalidPrivateKey);
    EXPECT_EQ(frame.error().message().find("1234"), std::string::npos);

    auto good = msg::place_order_frame(1, kNonce, btc_order(), 0, std::nullopt, cred(), false);
    ASSERT_TRUE(good);
    const auto shown = msg::redact(*good);
    EXPECT_NE(shown.find(R"("signature":"***","vaultAddress":null)"), std::string::npos) << shown;
    EXPECT_EQ(shown.find(signature_of(boost::json::parse(*good)).r), std::string::npos);
}

// The frame each request had when it was built from the action records: the envelope around
// the action's JSON, signed over the action's MessagePack.
template <class Action, class Sign>
std::string reference_frame(std::uint64_t id, const Action& action, const credential::HyperliquidCredential& c,
                            bool testnet, Sign sign) {
    auto sig = sign(c.private_key, action, c.vault_address, kNonce, std::nullopt, testnet);
    EXPECT_TRUE(sig);
    std::string out = R"({"method":"post","id":)" + std::to_string(id) +
                      R"(,"request":{"type":"action","payload":{"action":)" + hl::to_json(action) +
                      R"(,"nonce":)" + std::to_string(kNonce) + R"(,"signature":)";
    hl::append_json(out, *sig);
    out += R"(,"vaultAddress":)";
    out += c.vault_address ? boost::json::serialize(boost::json::value(*c.vault_address)) : "null";
    return out + "}}}";
}

// Frames written in place equal the action records' frames byte for byte, signature included:
// sides, every time in force, reduce-only, prices cut to five figures, asset numbers of every
// MessagePack width, client ids that JSON escapes or that pass 31 bytes, builder and vault.
TEST(HyperliquidPostFrames, FramesWrittenInPlaceEqualTheActionRecordsFrames) {
    struct Case {
        primitives::Side side;
        primitives::TimeInForce tif;
        double price, size;
        bool reduce_only;
        std::uint32_t asset;
        std::string id;
        std::optional<std::string> vault;
        bool testnet;
    };
    const std::string long_id = "0x0123456789abcdef0123456789abcdef";
    const Case cases[] = {
        {primitives::Side::Sell, primitives::TimeInForce::PostOnly, 50000.0, 0.01, false, 0, long_id, std::nullopt,
         false},
        {primitives::Side::Buy, primitives::TimeInForce::Gtc, 64123.456, 0.1 + 0.2, true, 200, "0xabc", std::nullopt,
         true},
        {primitives::Side::Buy, primitives::TimeInForce::Ioc, 0.000123456, 12345678, false, 10005, "q\"u\\o\te",
         std::string("0x0000000000000000000000000000000000000001"), false},
        {primitives::Side::Sell, primitives::TimeInForce::Fok, 0.05312, 0.25, true, 70000, long_id,
         std::string("0xABCDEF0123456789ABCDEF0123456789ABCDEF01"), true},
        {primitives::Side::Buy, primitives::TimeInForce::other("GTD"), 3, 1e-9, false, 1, "c", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id + " asset " + std::to_string(c.asset));
        primitives::OrderRequest o{c.id, {"btc", "usdc"}, c.tif, c.size, c.price, c.side, c.reduce_only};
        const auto k = cred(c.vault);
        const auto builder = msg::default_builder(k, c.testnet, kBuilder);
        auto place = msg::place_order_frame(9, kNonce, o, c.asset, builder, k, c.testnet);
        ASSERT_TRUE(place) << place.error().message();
        EXPECT_EQ(*place, reference_frame(9, hl::sign::order_action(msg::order_wire(o, c.asset), builder), k,
                                          c.testnet, hl::sign::sign_order_action));
        auto modify = msg::modify_order_frame(10, kNonce, o, c.asset, k, c.testnet);
        ASSERT_TRUE(modify);
        EXPECT_EQ(*modify,
                  reference_frame(10, hl::sign::batch_modify_action(hl::OidOrCloid(c.id), msg::order_wire(o, c.asset)),
                                  k, c.testnet, hl::sign::sign_batch_modify_action));
        auto cancel = msg::cancel_order_frame(11, kNonce, c.asset, c.id, k, c.testnet);
        ASSERT_TRUE(cancel);
        EXPECT_EQ(*cancel, reference_frame(11, hl::sign::cancel_by_cloid_action(c.asset, c.id), k, c.testnet,
                                           hl::sign::sign_cancel_by_cloid_action));
    }
    // A vault address that is not one fails as the action records' road fails, before signing.
    for (const std::string bad : {"0x12", "0xZZ00000000000000000000000000000000000001", "not an address"}) {
        const auto k = cred(bad);
        auto frame = msg::place_order_frame(1, kNonce, btc_order(), 0, std::nullopt, k, false);
        ASSERT_FALSE(frame);
        EXPECT_EQ(frame.error(), hl::sign::parse_address(bad).error());
        EXPECT_EQ(msg::cancel_order_frame(1, kNonce, 0, "c", k, false).error(), hl::sign::parse_address(bad).error());
    }
}

}  // namespace
}  // namespace corvanite::ws_api::hyperliquid::post_frames_test
