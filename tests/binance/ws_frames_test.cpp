// Binance order-entry request frames, byte for byte. Signatures were computed apart from this
// code (openssl dgst -hmac / pkeyutl over the payloads written beside each case).
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "exchange_lib/json_text/frame_writer.hpp"
#include "exchange_lib/json_text/json_text.hpp"
#include "exchange_lib/ws_api/binance/frames.hpp"
#include "tests/binance/rest_fixture.hpp"

namespace corvanite::ws_api::binance::msg::ws_frames_test {
namespace {

using binance_rest_test::ed25519_credential;
using binance_rest_test::hmac_credential;
using binance_rest_test::kDocApiKey;
using primitives::OrderRequest;
using primitives::Side;
using primitives::Symbol;
using primitives::TimeInForce;

constexpr std::int64_t kTs = 1700000000000;

Symbol btc() { return Symbol{"btc", "usdt"}; }

OrderRequest request(std::string coid, TimeInForce tif, double size, double price, Side side, bool reduce_only) {
    return OrderRequest{std::move(coid), btc(), tif, size, price, side, reduce_only};
}

std::string key() { return std::string(kDocApiKey); }

enum class Kind { PlaceFutures, PlaceSpot, Modify, Cancel };

struct FrameCase {
    const char* name;
    Kind kind;
    OrderRequest order;
    bool ed25519;
    bool logged_on;
    std::string expected;
};

std::string build(const FrameCase& c) {
    const Signer signer(c.ed25519 ? ed25519_credential() : hmac_credential());
    switch (c.kind) {
        case Kind::PlaceFutures: return order_place_futures("req_1", c.order, signer, c.logged_on, kTs);
        case Kind::PlaceSpot: return order_place_spot("req_1", c.order, signer, c.logged_on, kTs);
        case Kind::Modify: return order_modify("req_1", c.order, signer, c.logged_on, kTs);
        case Kind::Cancel:
            return order_cancel("req_1", c.order.symbol, c.order.client_order_id, signer, c.logged_on, kTs);
    }
    return {};
}

std::vector<FrameCase> frame_cases() {
    const OrderRequest post_only_ro = request("cv_1", TimeInForce::PostOnly, 0.001, 25000.0, Side::Sell, true);
    const OrderRequest gtc = request("cv_2", TimeInForce::Gtc, 3.0, 1e-7, Side::Buy, false);
    const OrderRequest spot_po = request("cv_3", TimeInForce::PostOnly, 0.25, 25000.5, Side::Buy, true);
    const OrderRequest spot_ioc = request("cv_4", TimeInForce::Ioc, 0.25, 25000.5, Side::Sell, false);
    const OrderRequest amend = request("cv_1", TimeInForce::PostOnly, 0.002, 24999.9, Side::Sell, true);
    return {
        // apiKey=K&newClientOrderId=cv_1&newOrderRespType=RESULT&price=25000&quantity=0.001&reduceOnly=true
        // &side=SELL&symbol=BTCUSDT&timeInForce=GTX&timestamp=1700000000000&type=LIMIT
        {"futures post-only reduce-only, signed", Kind::PlaceFutures, post_only_ro, false, false,
         R"({"id":"req_1","method":"order.place","params":{"apiKey":")" + key() +
             R"(","newClientOrderId":"cv_1","newOrderRespType":"RESULT","price":"25000","quantity":"0.001",)"
             R"("reduceOnly":"true","side":"SELL",)"
             R"("signature":"4346dfe96cdd0e2399d6c44739d1a61106a4e7bda1ac0aee485d5adb54df5612",)"
             R"("symbol":"BTCUSDT","timeInForce":"GTX","timestamp":1700000000000,"type":"LIMIT"}})"},
        {"futures post-only reduce-only, logged on: reduceOnly last", Kind::PlaceFutures, post_only_ro, false, true,
         R"({"id":"req_1","method":"order.place","params":{"newClientOrderId":"cv_1","newOrderRespType":"RESULT",)"
         R"("price":"25000","quantity":"0.001","side":"SELL","symbol":"BTCUSDT","timeInForce":"GTX",)"
         R"("timestamp":1700000000000,"type":"LIMIT","reduceOnly":"true"}})"},
        // ...&price=0.0000001&quantity=3&side=BUY&symbol=BTCUSDT&timeInForce=GTC&...
        {"futures gtc, tiny price positional, signed", Kind::PlaceFutures, gtc, false, false,
         R"({"id":"req_1","method":"order.place","params":{"apiKey":")" + key() +
             R"(","newClientOrderId":"cv_2","newOrderRespType":"RESULT","price":"0.0000001","quantity":"3",)"
             R"("side":"BUY","signature":"83dccd7f55f4c98cae7fc95923c4062d00aaff60fd144a9cbb9520e9438c6d3e",)"
             R"("symbol":"BTCUSDT","timeInForce":"GTC","timestamp":1700000000000,"type":"LIMIT"}})"},
        // spot post-only: LIMIT_MAKER, no timeInForce, no reduceOnly although requested
        {"spot post-only, signed", Kind::PlaceSpot, spot_po, false, false,
         R"({"id":"req_1","method":"order.place","params":{"apiKey":")" + key() +
             R"(","newClientOrderId":"cv_3","newOrderRespType":"RESULT","price":"25000.5","quantity":"0.25",)"
             R"("side":"BUY","signature":"070df683c9f7641ea02cd4c255ee1c42f84f7bf5e9929fd546b0747e5fed44bb",)"
             R"("symbol":"BTCUSDT","timestamp":1700000000000,"type":"LIMIT_MAKER"}})"},
        {"spot ioc, signed", Kind::PlaceSpot, spot_ioc, false, false,
         R"({"id":"req_1","method":"order.place","params":{"apiKey":")" + key() +
             R"(","newClientOrderId":"cv_4","newOrderRespType":"RESULT","price":"25000.5","quantity":"0.25",)"
             R"("side":"SELL","signature":"4ad81049a4107b058f926a18db187380754bf1c4f858ce5f30d3ce522eb55784",)"
             R"("symbol":"BTCUSDT","timeInForce":"IOC","timestamp":1700000000000,"type":"LIMIT"}})"},
        {"spot ioc, logged on keeps timestamp", Kind::PlaceSpot, spot_ioc, false, true,
         R"({"id":"req_1","method":"order.place","params":{"newClientOrderId":"cv_4","newOrderRespType":"RESULT",)"
         R"("price":"25000.5","quantity":"0.25","side":"SELL","symbol":"BTCUSDT","timeInForce":"IOC",)"
         R"("timestamp":1700000000000,"type":"LIMIT"}})"},
        {"spot post-only, logged on", Kind::PlaceSpot, spot_po, false, true,
         R"({"id":"req_1","method":"order.place","params":{"newClientOrderId":"cv_3","newOrderRespType":"RESULT",)"
         R"("price":"25000.5","quantity":"0.25","side":"BUY","symbol":"BTCUSDT","timestamp":1700000000000,)"
         R"("type":"LIMIT_MAKER"}})"},
        // An Ed25519 spot credential signs its frames with Ed25519 over the same payload.
        {"spot post-only, signed with Ed25519", Kind::PlaceSpot, spot_po, true, false,
         R"({"id":"req_1","method":"order.place","params":{"apiKey":"ed-api-key","newClientOrderId":"cv_3",)"
         R"("newOrderRespType":"RESULT","price":"25000.5","quantity":"0.25","side":"BUY",)"
         R"("signature":"yndOsQ9fiDiGXXKIStMr6k5dtM7WjTikc9tceyBtOZ76MTwTwn17gZot6y4Y+mNH+95yJTmtMFkkngqV87cYDw==",)"
         R"("symbol":"BTCUSDT","timestamp":1700000000000,"type":"LIMIT_MAKER"}})"},
        // apiKey=K&origClientOrderId=cv_1&price=24999.9&quantity=0.002&side=SELL&symbol=BTCUSDT&timestamp=...
        {"modify, signed", Kind::Modify, amend, false, false,
         R"({"id":"req_1","method":"order.modify","params":{"apiKey":")" + key() +
             R"(","origClientOrderId":"cv_1","price":"24999.9","quantity":"0.002","side":"SELL",)"
             R"("signature":"85f4e454ce427735b3eccf5d96defdecc07635b88035d68ab052c76b2252619f",)"
             R"("symbol":"BTCUSDT","timestamp":1700000000000}})"},
        {"modify, logged on", Kind::Modify, amend, false, true,
         R"({"id":"req_1","method":"order.modify","params":{"origClientOrderId":"cv_1","price":"24999.9",)"
         R"("quantity":"0.002","side":"SELL","symbol":"BTCUSDT","timestamp":1700000000000}})"},
        // apiKey=K&origClientOrderId=cv_1&symbol=BTCUSDT&timestamp=1700000000000
        {"cancel, signed", Kind::Cancel, post_only_ro, false, false,
         R"({"id":"req_1","method":"order.cancel","params":{"apiKey":")" + key() +
             R"(","origClientOrderId":"cv_1",)"
             R"("signature":"fd9ae59018c45c62368a43c7ad0acbbf7b7be3d554dcdddba719ea6e2ed40ee3",)"
             R"("symbol":"BTCUSDT","timestamp":1700000000000}})"},
        {"cancel, logged on", Kind::Cancel, post_only_ro, false, true,
         R"({"id":"req_1","method":"order.cancel","params":{"origClientOrderId":"cv_1","symbol":"BTCUSDT",)"
         R"("timestamp":1700000000000}})"},
        // A client id that would break the frame: escaped in the frame, signed as the frame
        // carries it (origClientOrderId=a"b&c=d é, the id's raw bytes).
        {"cancel of an id needing escapes", Kind::Cancel, request("a\"b&c=d \xC3\xA9", TimeInForce::Gtc, 1, 1, Side::Buy, false),
         false, false,
         R"({"id":"req_1","method":"order.cancel","params":{"apiKey":")" + key() +
             R"(","origClientOrderId":"a\"b&c=d )" "\xC3\xA9" R"(",)"
             R"("signature":"e0aed5ffbe2a31f45767df1fe07ea11c0d9420e8fb247f2112e546b2587697a1",)"
             R"("symbol":"BTCUSDT","timestamp":1700000000000}})"},
    };
}

TEST(BinanceWsFrames, OrderFramesMatchGoldenTexts) {
    for (const FrameCase& c : frame_cases()) {
        SCOPED_TRACE(c.name);
        const std::string frame = build(c);
        EXPECT_EQ(frame, c.expected);
        // Every frame is one JSON object with id, method and params in that order.
        auto parsed = json_text::parse(frame);
        ASSERT_TRUE(parsed) << parsed.error();
        const auto& obj = parsed->as_object();
        ASSERT_EQ(obj.size(), 3u);
        EXPECT_EQ(obj.begin()->key(), "id");
        EXPECT_EQ((obj.begin() + 1)->key(), "method");
        EXPECT_EQ((obj.begin() + 2)->key(), "params");
    }
}

// A written frame comes back as the next frame's buffer: longer frames before shorter ones and
// the other way round, nothing of an earlier frame may show in a later one.
TEST(BinanceWsFrames, FramesBuiltInReturnedBuffersMatchTheGoldenTexts) {
    const auto cases = frame_cases();
    for (int pass = 0; pass < 2; ++pass) {
        for (const FrameCase& c : cases) {
            SCOPED_TRACE(c.name);
            std::string built = build(c);
            EXPECT_EQ(built, c.expected);
            json_text::frame::give_back(std::move(built));
        }
    }
    std::string first = build(cases[0]);
    const char* storage = first.data();
    json_text::frame::give_back(std::move(first));
    const std::string next = build(cases.back());
    EXPECT_EQ(next.data(), storage);
    EXPECT_EQ(next, cases.back().expected);
}

// Binance allows ':' and '/' in client ids and verifies the signature over the values the
// frame carries; the expected signatures are openssl's HMAC over these raw payloads:
//   apiKey=K&newClientOrderId=x-eth:btc/7&newOrderRespType=RESULT&price=0.05231&quantity=0.5
//     &side=SELL&symbol=ETHBTC&timestamp=1700000000000&type=LIMIT_MAKER
//   apiKey=K&origClientOrderId=x-eth:btc/7&symbol=ETHBTC&timestamp=1700000000000
TEST(BinanceWsFrames, ClientIdWithColonAndSlashIsSignedAsTheFrameCarriesIt) {
    const Signer signer(hmac_credential());
    OrderRequest o{"x-eth:btc/7", Symbol{"eth", "btc"}, TimeInForce::PostOnly, 0.5, 0.05231, Side::Sell, false};
    const auto place = json_text::parse(order_place_spot("req_1", o, signer, false, kTs));
    ASSERT_TRUE(place);
    const auto& params = place->at("params").as_object();
    EXPECT_EQ(params.at("newClientOrderId").as_string(), "x-eth:btc/7");
    EXPECT_EQ(params.at("signature").as_string(), "589c870d247873102e11dae26d81f71c7d2a68beff08f62e13157da62ed8b0bb");

    const auto cancel = json_text::parse(order_cancel("req_2", o.symbol, o.client_order_id, signer, false, kTs));
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->at("params").at("signature").as_string(),
              "43bd5471a67c8cba1b068ff8b48c9d7f530891f7c941c8f850c7321252cec61c");
}

// Prices and sizes go out rounded to 15 significant digits in their shortest positional form:
// a price computed as bid - 3 x 0.1 must not carry its binary artefact to the venue (-1111),
// and a micro-priced instrument keeps every digit.
TEST(BinanceWsFrames, NumbersAreRoundedTo15SignificantDigitsInShortestPositionalForm) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {{25000.0, "25000"},
                          {0.001, "0.001"},
                          {1e-7, "0.0000001"},
                          {0.1 + 0.2, "0.3"},
                          {65003.1 - 3 * 0.1, "65002.8"},
                          {0.123456789, "0.123456789"},
                          {4e-9, "0.000000004"},
                          {0.0000123456, "0.0000123456"},
                          {0.00000000456, "0.00000000456"},
                          {0.1 * 3 * 1e-5, "0.000003"},
                          {123456789.125, "123456789.125"}};
    const Signer signer(hmac_credential());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string f =
            order_place_futures("req_9", request("x", TimeInForce::Gtc, c.value, c.value, Side::Buy, false), signer, true, kTs);
        EXPECT_NE(f.find(std::string("\"price\":\"") + c.text + "\",\"quantity\":\"" + c.text + "\""), std::string::npos)
            << f;
    }
}

TEST(BinanceWsFrames, SessionLogonAndUserDataSubscription) {
    const Signer ed(ed25519_credential());
    // Ed25519 over "apiKey=ed-api-key&timestamp=1700000000000".
    EXPECT_EQ(session_logon(3, ed, kTs),
              R"({"id":"logon_3","method":"session.logon","params":{"apiKey":"ed-api-key","timestamp":1700000000000,)"
              R"("signature":"y/nMQgYRA05lRSrceZh8TjQ1fFhm06Tg6VPkUtvGQeDoivsRcGIQE4HfK+X8EQK+uQiCfv72wsTUJA0OmTvoDQ=="}})");
    EXPECT_EQ(logon_id(0), "logon_0");

    // HMAC over "apiKey=<key>&timestamp=1700000000000".
    const Signer hmac(hmac_credential());
    EXPECT_EQ(user_data_subscribe(hmac, kTs),
              R"({"id":"udstream_sub","method":"userDataStream.subscribe.signature","params":{"apiKey":")" + key() +
                  R"(","signature":"00c94588a012feaade12a8cbf80b3c3de219102ed19552e0a3645dd022cf84e8",)"
                  R"("timestamp":1700000000000}})");
    // An Ed25519 credential subscribes with its Ed25519 signature, not an HMAC of the PEM text.
    EXPECT_EQ(user_data_subscribe(ed, kTs),
              R"({"id":"udstream_sub","method":"userDataStream.subscribe.signature","params":{"apiKey":"ed-api-key",)"
              R"("signature":"y/nMQgYRA05lRSrceZh8TjQ1fFhm06Tg6VPkUtvGQeDoivsRcGIQE4HfK+X8EQK+uQiCfv72wsTUJA0OmTvoDQ==",)"
              R"("timestamp":1700000000000}})");
}

TEST(BinanceWsFrames, RedactHidesSecretValuesOnly) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {R"({"id":"req_1","params":{"apiKey":"K","signature":"abc","symbol":"BTCUSDT"}})",
         R"({"id":"req_1","params":{"apiKey":"K","signature":"***","symbol":"BTCUSDT"}})"},
        {R"({"listenKey" : "lk\"x", "e":"listenKeyExpired"})", R"({"listenKey" : "***", "e":"listenKeyExpired"})"},
        // A value that merely reads "signature" is not a member name.
        {R"({"note":"signature","x":1})", R"({"note":"signature","x":1})"},
        {R"({"signature":12})", R"({"signature":"***"})"},
        {R"(not json "token":"t)", R"(not json "token":"***")"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(redact(c.in), c.out);
    }
    const Signer signer(hmac_credential());
    const std::string f = order_cancel("req_1", btc(), "cv_1", signer, false, kTs);
    EXPECT_EQ(redact(f).find("fd9ae590"), std::string::npos);
    EXPECT_NE(redact(f).find(R"("signature":"***")"), std::string::npos);
}

}  // namespace
}  // namespace corvanite::ws_api::binance::msg::ws_frames_test
