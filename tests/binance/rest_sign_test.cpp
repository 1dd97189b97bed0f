#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/api/binance/sign.hpp"
#include "exchange_lib/primitives/encoding.hpp"
#include "tests/binance/rest_fixture.hpp"

namespace corvanite::binance::rest_sign_test {
namespace {

using namespace binance_rest_test;

std::string query_encoded(std::string_view sig) {
    std::string out;
    for (char c : sig) {
        if (c == '+') out += "%2B";
        else if (c == '/') out += "%2F";
        else if (c == '=') out += "%3D";
        else out += c;
    }
    return out;
}

TEST(BinanceQuery, JoinsPairsInCallerOrderWithoutSortingOrDropping) {
    struct Case {
        const char* name;
        Params params;
        std::string want;
    };
    const Case cases[] = {
        {"empty list", {}, ""},
        {"one pair", {{"timestamp", "1700000000000"}}, "timestamp=1700000000000"},
        {"caller order kept", {{"timestamp", "1"}, {"recvWindow", "3000"}}, "timestamp=1&recvWindow=3000"},
        {"empty value kept", {{"a", ""}, {"b", "2"}}, "a=&b=2"},
        {"values sent today pass unchanged",
         {{"symbol", "BTCUSDT"},
          {"quantity", "0.001"},
          {"price", "25000.5"},
          {"newClientOrderId", "x-CVNF7Q2M1712345678901234567"},
          {"incomeType", "FUNDING_FEE"},
          {"startTime", "-1"},
          {"tilde", "a~b"}},
         "symbol=BTCUSDT&quantity=0.001&price=25000.5&newClientOrderId=x-CVNF7Q2M1712345678901234567"
         "&incomeType=FUNDING_FEE&startTime=-1&tilde=a~b"},
        // A value can never change the query's structure or smuggle a parameter.
        {"reserved bytes encoded",
         {{"newClientOrderId", "a&signature=b c+d/e%f"}},
         "newClientOrderId=a%26signature%3Db%20c%2Bd%2Fe%25f"},
        {"non-ASCII bytes encoded", {{"x", "\xc3\xa9"}}, "x=%C3%A9"},
    };
    for (const auto& c : cases) EXPECT_EQ(build_query(c.params), c.want) << c.name;
}

TEST(BinanceSigning, HmacMatchesBinancePublishedExample) {
    const Signer signer(hmac_credential());
    EXPECT_FALSE(signer.is_ed25519());
    EXPECT_EQ(signer.api_key(), kDocApiKey);

    const Params params{{"symbol", "LTCBTC"},   {"side", "BUY"},           {"type", "LIMIT"},
                        {"timeInForce", "GTC"}, {"quantity", "1"},         {"price", "0.1"},
                        {"recvWindow", "5000"}, {"timestamp", "1499827319559"}};
    std::string query = build_query(params);
    ASSERT_EQ(query, kDocQuery);
    sign_query(query, signer);
    EXPECT_EQ(query, std::string(kDocQuery) + "&signature=" + std::string(kDocSignature));

    // Keyed once, reused: the same signature on every call and from a copy.
    const Signer copy = signer;
    EXPECT_EQ(copy.sign(kDocQuery), kDocSignature);
    EXPECT_EQ(signer.sign(kDocQuery), kDocSignature);
}

// HMAC-SHA256 test vectors of RFC 4231 (a short key, a key of one whole block, one longer than
// a block, which is hashed first), and the same signatures from several threads at once.
TEST(BinanceSigning, HmacMatchesRfcVectorsFromAnyNumberOfThreads) {
    struct Case {
        std::string key;
        std::string message;
        std::string mac;
    };
    const std::string long_message =
        "This is a test using a larger than block-size key and a larger than block-size data. The key needs to "
        "be hashed before being used by the HMAC algorithm.";
    const Case cases[] = {
        {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {std::string(131, '\xaa'), long_message, "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
        {std::string(64, 'k'), "", credential::binance_signature(std::nullopt, std::string(64, 'k'), "")},
    };
    std::vector<Signer> signers;
    for (const Case& c : cases) {
        signers.emplace_back(credential::BinanceCredential{"test", "key", c.key, std::nullopt});
        EXPECT_EQ(signers.back().sign(c.message), c.mac) << c.message;
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < 2000; ++round) {
                const std::size_t i = static_cast<std::size_t>(round) % std::size(cases);
                char out[Signer::kMaxSignatureSize];
                const std::size_t n = signers[i].sign_into(cases[i].message, out);
                if (std::string_view(out, n) != cases[i].mac) ++wrong;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(BinanceSigning, EmptyQuerySignedStartsWithAmpersand) {
    const Signer signer(hmac_credential());
    std::string query;
    sign_query(query, signer);
    EXPECT_EQ(query, "&signature=" + credential::binance_signature(std::nullopt, kDocSecret, ""));
    EXPECT_EQ(query.size(), 11u + 64u);
}

TEST(BinanceSigning, Ed25519MatchesRfcVectorAndIsEncodedForTheQuery) {
    const Signer signer(ed25519_credential());
    ASSERT_TRUE(signer.is_ed25519());
    const auto raw = encoding::hex_decode(kRfcEmptySignatureHex).value();
    const std::string b64 = encoding::base64_encode(raw);
    EXPECT_EQ(signer.sign(""), b64);
    EXPECT_EQ(b64.size(), 88u);

    std::string query;
    sign_query(query, signer);
    EXPECT_EQ(query, "&signature=5VZDAMNgrHKQhuLMgG6CioSHfx645dl02HPgZSJJAVVfuIIVkKM7rMYeOXAc%2BbRr0lv18FlbviRlUUFDjnoQCw%3D%3D");

    // A signature holding "/" as well: every "+", "/" and "=" is escaped, nothing else.
    for (int i = 0; i < 1000; ++i) {
        std::string q = "timestamp=" + std::to_string(1700000000000 + i);
        const std::string sig = signer.sign(q);
        if (sig.find('/') == std::string::npos || sig.find('+') == std::string::npos) continue;
        const std::string unsigned_q = q;
        sign_query(q, signer);
        EXPECT_EQ(q, unsigned_q + "&signature=" + query_encoded(sig));
        EXPECT_EQ(q.find_first_of("+/", unsigned_q.size()), std::string::npos);
        EXPECT_TRUE(q.ends_with("%3D%3D"));
        return;
    }
    FAIL() << "no signature with both '+' and '/' found";
}

TEST(BinanceSigning, SignsOnlyTheQueryPartOfAUrlBuffer) {
    const Signer signer(hmac_credential());
    std::string url = "http://127.0.0.1:1/api/v3/order?";
    const std::size_t at = url.size();
    url += kDocQuery;
    signer.append_signature(url, at);
    EXPECT_EQ(url, "http://127.0.0.1:1/api/v3/order?" + std::string(kDocQuery) + "&signature=" +
                       std::string(kDocSignature));
}

}  // namespace
}  // namespace corvanite::binance::rest_sign_test
