// Kraken signing: the published spot example byte for byte, futures Authent against values
// computed apart (Python hmac/hashlib), the nonce rule, and a secret that cannot be decoded.
#include <gtest/gtest.h>

#include "exchange_lib/api/kraken/sign.hpp"
#include "exchange_lib/primitives/credential.hpp"
#include "exchange_lib/primitives/encoding.hpp"
#include "exchange_lib/primitives/keys.hpp"
#include "exchange_lib/api/kraken/rest.hpp"
#include "exchange_lib/api/kraken/rest_spot.hpp"
#include "tests/kraken/fixture.hpp"
#include "tests/support/io_threads.hpp"

namespace corvanite::kraken {
namespace {

using namespace kraken_test;

TEST(KrakenSign, PublishedSpotExampleSignsByteForByte) {
    const auto sig = spot_sign(test_key(), "/0/private/AddOrder", "1616492376594",
                               "nonce=1616492376594&ordertype=limit&pair=XBTUSD&price=37500&type=buy&volume=1.25");
    EXPECT_EQ(sig, "4/dpxb3iT4tp/ZCVEwSnEsLxx0bqyhLpdfOpc6fn7OR8+UClSV5n9E6aSS8MPtnRfp32bAb0nmbRn6H8ndwLUQ==");
    const Signature in_place =
        spot_sign_text(test_key(), "/0/private/AddOrder", "1616492376594",
                       "nonce=1616492376594&ordertype=limit&pair=XBTUSD&price=37500&type=buy&volume=1.25");
    EXPECT_EQ(in_place.view(), sig);
}

TEST(KrakenSign, FuturesAuthentSignsQueryNonceAndPathWithoutDerivatives) {
    // base64(hmac_sha512(b64decode(secret), sha256(query + nonce + path)))
    EXPECT_EQ(authent(test_key(),
                      "orderType=lmt&symbol=PF_XBTUSD&side=buy&size=0.5&limitPrice=250.5&cliOrdId=123&reduceOnly=false",
                      "1700000000000000", "/api/v3/sendorder"),
              "PAAfPztXatxh/5TJdhjJsHUmsyInLW4v/gchqSuqmolJjKBxmHclFj/D4Dfc+IMmIobYHVBOmEknXFtGciwKAQ==");
    // A GET without parameters signs the nonce digits followed by the path.
    EXPECT_EQ(authent(test_key(), "", "1700000000000001", "/api/v3/openorders"),
              "gYdbH+iwQGq7qbqIbx0MOMTNYtOGANmyx3L9ggNav6AECffmYF84X5gED52GCnZ9bWRPYNAwzuhnPaSFEIdxoQ==");
}

// The in-place signatures against the same rules composed apart from them (joined text,
// one-shot HMAC with the decoded secret), with messages of changing length one after another
// so that nothing of an earlier, longer one can stay behind.
TEST(KrakenSign, InPlaceSignaturesMatchTheJoinedRuleAcrossLengths) {
    const auto secret = encoding::base64_decode(kSecret).value();
    const credential::Bytes secret_bytes(secret.data(), secret.size());
    const auto b64 = [](const auto& mac) { return encoding::base64_encode({mac.data(), mac.size()}); };
    const auto raw = [](const credential::Sha256Digest& d) {
        return std::string(reinterpret_cast<const char*>(d.data()), d.size());
    };
    const SigningKey key = test_key();
    for (std::size_t len : {900u, 0u, 1u, 170u, 63u, 64u, 65u, 2000u, 7u}) {
        std::string post(len, 'x');
        for (std::size_t i = 0; i < len; ++i) post[i] = static_cast<char>('a' + i % 26);
        const std::string nonce = std::to_string(1700000000000000 + len);
        const std::string path = len % 2 ? "/api/v3/sendorder" : "/api/v3/cancelorder";

        const std::string futures_message = post + nonce + path;
        const auto futures_digest = credential::sha256(credential::as_bytes(futures_message));
        const std::string futures_expected =
            b64(credential::hmac_sha512(secret_bytes, credential::as_bytes(raw(futures_digest))));
        const Signature futures = authent_text(key, post, nonce, path);
        EXPECT_EQ(futures.view(), futures_expected) << len;
        EXPECT_EQ(authent(key, post, nonce, path), futures_expected) << len;
        EXPECT_EQ(sign_text(key, futures_message).view(), futures_expected) << len;

        const std::string spot_path = "/0/private/AddOrder";
        const std::string spot_message =
            spot_path + raw(credential::sha256(credential::as_bytes(nonce + post)));
        const std::string spot_expected = b64(credential::hmac_sha512(secret_bytes, credential::as_bytes(spot_message)));
        EXPECT_EQ(spot_sign_text(key, spot_path, nonce, post).view(), spot_expected) << len;
        EXPECT_EQ(spot_sign(key, spot_path, nonce, post), spot_expected) << len;
    }
}

TEST(KrakenSign, NonceIsStrictlyIncreasingEvenWhenTheClockStepsBack) {
    EXPECT_EQ(nonce_after(100, 200), 200);
    EXPECT_EQ(nonce_after(200, 200), 201);  // same microsecond
    EXPECT_EQ(nonce_after(500, 100), 501);  // clock went back
    const auto a = next_nonce();
    const auto b = next_nonce();
    EXPECT_GT(b, a);
    const auto s1 = spot_next_nonce();
    const auto s2 = spot_next_nonce();
    EXPECT_GT(s2, s1);
    EXPECT_EQ(spot_last_nonce(), s2);
}

TEST(KrakenSign, SecretThatIsNotBase64FailsWhenTheClientIsBuilt) {
    test_support::IoThreads io;
    for (const char* bad : {"not base64!", "abc", "", "QUJD\n"}) {
        auto key = SigningKey::create("key", bad);
        ASSERT_FALSE(key) << bad;
        if (*bad != 0) {
            EXPECT_EQ(key.error().find(bad), std::string::npos) << "the error shows the secret";
        }
        auto futures = KrakenFuturesClient::create(io.ex(), credential::KrakenCredential{"env", "key", bad});
        ASSERT_FALSE(futures) << bad;
        EXPECT_TRUE(futures.error().starts_with("kraken-futures api_secret: ")) << futures.error();
        auto spot = KrakenSpotClient::create(io.ex(), credential::KrakenSpotCredential{"env", "key", bad});
        ASSERT_FALSE(spot) << bad;
        EXPECT_TRUE(spot.error().starts_with("kraken-spot api_secret: ")) << spot.error();
    }
    EXPECT_TRUE(KrakenFuturesClient::create(io.ex(), std::nullopt));
    EXPECT_TRUE(KrakenSpotClient::create(io.ex(), credential::KrakenSpotCredential{"env", "key", std::string(kSecret)}));
}

}  // namespace
}  // namespace corvanite::kraken
