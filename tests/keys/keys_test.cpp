#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "exchange_lib/primitives/debug_text.hpp"
#include "exchange_lib/primitives/encoding.hpp"
#include "exchange_lib/primitives/keys.hpp"

namespace corvanite::credential {
namespace {

// RFC 8032 section 7.1, test 1 (empty message).
constexpr std::string_view kSeedHex = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
constexpr std::string_view kPublicHex = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
constexpr std::string_view kSignatureHex =
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f059"
    "5bbe24655141438e7a100b";
// The same signature, standard padded and URL-safe unpadded.
constexpr std::string_view kSignatureB64 =
    "5VZDAMNgrHKQhuLMgG6CioSHfx645dl02HPgZSJJAVVfuIIVkKM7rMYeOXAc+bRr0lv18FlbviRlUUFDjnoQCw==";
constexpr std::string_view kSignatureB64Url =
    "5VZDAMNgrHKQhuLMgG6CioSHfx645dl02HPgZSJJAVVfuIIVkKM7rMYeOXAc-bRr0lv18FlbviRlUUFDjnoQCw";
// PKCS#8: 302e020100300506032b657004220420 || seed, in Base64.
constexpr std::string_view kPkcs8B64 = "MC4CAQAwBQYDK2VwBCIEIJ1hsZ3v/VpguoRK9JLsLMREScVpezJpGXA7rAMcrn9g";
constexpr std::string_view kSeedB58 = "BbMQkQYZspmkytduTWvXEtc4mMURjsekJDvty2WtKeSb";
constexpr std::string_view kPublicB58 = "FVen3X669xLzsi6N2V91DoiyzHzg1uAgqiT8jZ9nS96Z";

const std::string kBegin = "-----BEGIN PRIVATE KEY-----";
const std::string kEnd = "-----END PRIVATE KEY-----";

std::string hex(Bytes b) { return encoding::hex_encode(b); }

TEST(Ed25519Pem, EveryLayoutOfThePemSignsTheRfcVector) {
    const std::string body(kPkcs8B64);
    const std::string nbsp = "\xc2\xa0";
    const std::string ideographic_space = "\xe3\x80\x80";
    struct Case {
        std::string name;
        std::string pem;
    };
    const std::vector<Case> cases = {
        {"multi-line", kBegin + "\n" + body + "\n" + kEnd + "\n"},
        {"one line", kBegin + body + kEnd},
        {"joined by spaces", kBegin + " " + body + " " + kEnd},
        {"carriage returns", kBegin + "\r\n" + body + "\r\n" + kEnd + "\r\n"},
        {"body wrapped at 16", kBegin + "\n" + body.substr(0, 16) + "\n" + body.substr(16, 16) + "\n" +
                                   body.substr(32) + "\n" + kEnd},
        {"indented, tabs, surrounding blanks", "  \t" + kBegin + "\n\t" + body + "\n  " + kEnd + "  \n\n"},
        {"unicode spaces", kBegin + nbsp + body.substr(0, 20) + ideographic_space + body.substr(20) + nbsp + kEnd},
    };
    for (const auto& c : cases) {
        const auto key = ed25519_key_from_pem(c.pem);
        ASSERT_TRUE(key) << c.name << ": " << key.error();
        EXPECT_EQ(hex(key->public_key()), kPublicHex) << c.name;
        EXPECT_EQ(hex(key->sign(std::string_view{})), kSignatureHex) << c.name;
        EXPECT_EQ(binance_signature(*key, "ignored", ""), kSignatureB64) << c.name;
    }
}

TEST(Ed25519Pem, BrokenPemFailsWithoutShowingKeyMaterial) {
    const std::string body(kPkcs8B64);
    struct Case {
        std::string name;
        std::string pem;
        std::string prefix;
    };
    const std::vector<Case> cases = {
        {"symbol outside Base64", kBegin + body.substr(0, 30) + "!" + body.substr(31) + kEnd, "pem base64: "},
        {"truncated body", kBegin + body.substr(0, body.size() - 2) + kEnd, "pem base64: "},
        {"missing end boundary kept as text", kBegin + body + "-----END RSA PRIVATE KEY-----", "pem base64: "},
        {"empty body", kBegin + "\n" + kEnd, "ed25519 parse: "},
        {"not a PKCS#8 document", kBegin + encoding::base64_encode(encoding::as_bytes("certainly not DER")) + kEnd,
         "ed25519 parse: "},
        // X25519 key (OID 1.3.101.110) with the same 32 bytes.
        {"other algorithm", kBegin + "MC4CAQAwBQYDK2VuBCIEIJ1hsZ3v/VpguoRK9JLsLMREScVpezJpGXA7rAMcrn9g" + kEnd,
         "ed25519 parse: "},
        {"trailing byte", kBegin + "MC4CAQAwBQYDK2VwBCIEIJ1hsZ3v/VpguoRK9JLsLMREScVpezJpGXA7rAMcrn9gAA==" + kEnd,
         "ed25519 parse: "},
    };
    for (const auto& c : cases) {
        const auto key = ed25519_key_from_pem(c.pem);
        ASSERT_FALSE(key) << c.name;
        const std::string& e = key.error();
        EXPECT_EQ(e.rfind(c.prefix, 0), 0u) << c.name << ": " << e;
        EXPECT_EQ(e.find(kSeedHex.substr(0, 8)), std::string::npos) << c.name << ": " << e;
        // No run of six characters of the key's Base64 text may appear in the message.
        for (std::size_t i = 0; i + 6 <= body.size(); ++i) {
            ASSERT_EQ(e.find(body.substr(i, 6)), std::string::npos) << c.name << ": " << e;
        }
    }
}

TEST(Ed25519Pem, OnlyTheBeginLabelMarksAPemSecret) {
    EXPECT_TRUE(looks_like_pem_private_key(kBegin + "\nabc\n" + kEnd));
    EXPECT_TRUE(looks_like_pem_private_key("junk BEGIN PRIVATE KEY junk"));
    EXPECT_FALSE(looks_like_pem_private_key(std::string(kPkcs8B64)));  // bare Base64 of a valid key
    EXPECT_FALSE(looks_like_pem_private_key("-----BEGIN EC PRIVATE KEY-----"));
}

TEST(Ed25519Key, CopiesCompareEqualAndDiagnosticFormHidesTheSecret) {
    const auto key = orderly_key_from_secret_text(kSeedB58).value();
    const Ed25519SigningKey copy = key;
    EXPECT_EQ(copy, key);
    EXPECT_EQ(hex(copy.sign(std::string_view("m"))), hex(key.sign(std::string_view("m"))));

    const std::string text = primitives::debug_text(key);
    EXPECT_EQ(text, "Ed25519SigningKey { public_key: \"" + std::string(kPublicHex) + "\" }");
    EXPECT_EQ(primitives::debug_text(std::optional<Ed25519SigningKey>(key)), "Some(" + text + ")");
}

TEST(Hmac, PublishedVectorsOneShotAndKeyed) {
    // RFC 4231 test case 2.
    const std::string key = "Jefe";
    const std::string data = "what do ya want for nothing?";
    const std::string rfc256 = "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843";
    const std::string rfc512 =
        "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a3"
        "4d4a6b4b636e070a38bce737";
    EXPECT_EQ(hex(hmac_sha256(key, data)), rfc256);
    EXPECT_EQ(hex(hmac_sha512(key, data)), rfc512);

    HmacSigner s256(HmacAlgorithm::Sha256, key);
    HmacSigner s512(HmacAlgorithm::Sha512, key);
    // Reuse must not carry state from one message into the next.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(s256.sign_hex(data), rfc256);
        EXPECT_EQ(hex(s256.sign256("other message")), hex(hmac_sha256(key, "other message")));
        EXPECT_EQ(hex(s512.sign512(data)), rfc512);
    }
    EXPECT_EQ(s256.sign_base64(data), "W9zBRr9gdU5qBCQmCJV1x1oAPwidJzmDnexYuWTsOEM=");

    HmacSigner copy = s256;
    HmacSigner moved = std::move(copy);
    EXPECT_EQ(moved.sign_hex(data), rfc256);
    EXPECT_EQ(s256.sign_hex(data), rfc256);

    // A key longer than the hash's block is hashed first (RFC 4231 test case 6's key).
    const std::string long_key(131, '\xaa');
    const std::string long_data = "Test Using Larger Than Block-Size Key - Hash Key First";
    EXPECT_EQ(HmacSigner(HmacAlgorithm::Sha256, long_key).sign_hex(long_data),
              "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
    EXPECT_EQ(hex(HmacSigner(HmacAlgorithm::Sha512, long_key).sign512(long_data)),
              hex(hmac_sha512(long_key, long_data)));

    // Empty key and message are valid inputs.
    const std::string empty_mac = "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad";
    EXPECT_EQ(hex(hmac_sha256("", "")), empty_mac);
    EXPECT_EQ(HmacSigner(HmacAlgorithm::Sha256, "").sign_hex(""), empty_mac);

    const std::string shown = primitives::debug_text(s256);
    EXPECT_EQ(shown, "HmacSigner { algorithm: Sha256, key: \"***\" }");
}

TEST(Hmac, BinanceDocumentationExample) {
    const std::string secret = "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j";
    const std::string query =
        "symbol=LTCBTC&side=BUY&type=LIMIT&timeInForce=GTC&quantity=1&price=0.1&recvWindow=5000&timestamp="
        "1499827319559";
    const std::string expected = "c8db56825ae71d6d79447849e617115f4a920fa2acdcab2b053c4b2838bd6b71";
    EXPECT_EQ(binance_signature(std::nullopt, secret, query), expected);
    EXPECT_EQ(HmacSigner(HmacAlgorithm::Sha256, secret).sign_hex(query), expected);
}

TEST(Hashes, Sha256AndSha512OfAbc) {
    EXPECT_EQ(hex(sha256(as_bytes("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hex(sha512(as_bytes("abc"))),
              "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d44"
              "23643ce80e2a9ac94fa54ca49f");
}

// Hashing and signing parts one after another equals doing it over the joined text, however
// the text is cut (empty parts and cuts at block edges included).
TEST(Hashes, PartsEqualTheJoinedText) {
    const std::string text(300, 'q');
    const HmacSigner signer512(HmacAlgorithm::Sha512, std::string_view("kraken-like secret"));
    const HmacSigner signer256(HmacAlgorithm::Sha256, std::string_view("another secret"));
    const std::vector<std::pair<std::size_t, std::size_t>> cuts = {{0, 0}, {0, 300}, {1, 2},     {55, 56},
                                                                   {63, 64}, {64, 128}, {111, 112}, {299, 300}};
    for (const auto& [a, b] : cuts) {
        const std::string_view whole(text.data(), 300);
        const Bytes p1 = as_bytes(whole.substr(0, a));
        const Bytes p2 = as_bytes(whole.substr(a, b - a));
        const Bytes p3 = as_bytes(whole.substr(b));
        EXPECT_EQ(sha256_parts({p1, p2, p3}), sha256(as_bytes(whole))) << a << "," << b;
        std::uint8_t mac[64];
        ASSERT_EQ(signer512.sign_parts_into({p1, p2, p3}, mac), 64u);
        EXPECT_EQ(Sha512Digest(std::to_array(mac)), hmac_sha512(std::string_view("kraken-like secret"), whole));
        ASSERT_EQ(signer256.sign_parts_into({p1, p2, p3}, mac), 32u);
        Sha256Digest mac256;
        std::copy(mac, mac + 32, mac256.begin());
        EXPECT_EQ(mac256, hmac_sha256(std::string_view("another secret"), whole));
    }
    EXPECT_EQ(hex(sha256_parts({as_bytes("a"), as_bytes(""), as_bytes("bc")})),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(KucoinPassphrase, OnlyVersionOneExactlyIsSentPlain) {
    // Base64 of HMAC-SHA256("kc-secret", "my-pass").
    const std::string signed_text = "EE4QE1UTaitrER0ZYQF0DG5h5sUEcxt5l27ECq9zuKs=";
    EXPECT_EQ(kucoin_passphrase("kc-secret", "my-pass", "1"), "my-pass");
    for (const std::string version : {"2", "3", "", " 1", "01", "1 "}) {
        EXPECT_EQ(kucoin_passphrase("kc-secret", "my-pass", version), signed_text) << '"' << version << '"';
    }
}

TEST(OrderlyKey, Base58SecretWithOrWithoutPrefix) {
    for (const std::string& secret : {std::string(kSeedB58), "ed25519:" + std::string(kSeedB58)}) {
        const auto key = orderly_key_from_secret_text(secret);
        ASSERT_TRUE(key) << key.error();
        EXPECT_EQ(hex(key->public_key()), kPublicHex);
        EXPECT_EQ(orderly_public_key_text(*key), "ed25519:" + std::string(kPublicB58));
        EXPECT_EQ(orderly_signature(*key, ""), kSignatureB64Url);
    }
}

TEST(OrderlyKey, ErrorsOfTheSigningKey) {
    struct Case {
        std::string secret;
        std::string error;
    };
    const std::vector<Case> cases = {
        {std::string(kSeedB58) + " ", "orderly secret base58: invalid base58 character at index 44"},
        {"ed25519:0" + std::string(kSeedB58), "orderly secret base58: invalid base58 character at index 0"},
        {"2NEpo7TZRRrLZSi2U", "orderly secret must be 32 bytes, got 12"},
        {"", "orderly secret must be 32 bytes, got 0"},
        {"ed25519:", "orderly secret must be 32 bytes, got 0"},
    };
    for (const auto& c : cases) {
        const auto key = orderly_key_from_secret_text(c.secret);
        ASSERT_FALSE(key) << c.secret;
        EXPECT_EQ(key.error(), c.error) << c.secret;
    }
}

TEST(OrderlyEntryChecks, SecretCheck) {
    const std::string seed(kSeedB58);
    const std::string hex64(64, 'a');
    struct Case {
        std::string input;
        tl::expected<std::string, OrderlyKeyError> result;
    };
    using tl::unexpected;
    const std::vector<Case> cases = {
        {seed, seed},
        {"ed25519:" + seed, seed},
        {"ed25519:" + seed + " \n", seed},
        {"  " + seed + "\t", seed},
        {hex64, unexpected(OrderlyKeyError::wallet_key_in_secret_field())},
        {"0x" + std::string(kSeedHex), unexpected(OrderlyKeyError::wallet_key_in_secret_field())},
        {"0X" + std::string(64, 'F'), unexpected(OrderlyKeyError::wallet_key_in_secret_field())},
        {"ed25519:" + hex64, unexpected(OrderlyKeyError::wallet_key_in_secret_field())},
        // 63 and 65 hex digits are not wallet keys; they fail as Base58 lengths instead.
        {std::string(63, 'a'), unexpected(OrderlyKeyError::secret_length(47))},
        {std::string(65, 'a'), unexpected(OrderlyKeyError::secret_length(48))},
        // The prefix test comes before trimming: a leading blank keeps the prefix, and its colon fails.
        {" ed25519:" + seed,
         unexpected(OrderlyKeyError::secret_not_base58("invalid base58 character at index 7"))},
        {"2NEpo7TZRRrLZSi2U", unexpected(OrderlyKeyError::secret_length(12))},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(validate_orderly_secret(c.input), c.result) << '"' << c.input << '"';
    }
}

TEST(OrderlyEntryChecks, AccountIdNormalisation) {
    const std::string lower = "0x" + std::string(kSeedHex);
    std::string upper_digits(kSeedHex);
    for (char& ch : upper_digits) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    struct Case {
        std::string input;
        tl::expected<std::string, OrderlyKeyError> result;
    };
    using tl::unexpected;
    const std::vector<Case> cases = {
        {lower, lower},
        {std::string(kSeedHex), lower},
        {"0X" + upper_digits, lower},
        {" 0x" + std::string(kSeedHex) + "\n", lower},
        {"0x" + std::string(62, 'a'), unexpected(OrderlyKeyError::account_id_length(62))},
        {"", unexpected(OrderlyKeyError::account_id_length(0))},
        {"0x", unexpected(OrderlyKeyError::account_id_length(0))},
        {"0xzz", unexpected(OrderlyKeyError::account_id_not_hex("0xzz"))},
        // Hex check first, and the text comes back as entered.
        {" 0x12g ", unexpected(OrderlyKeyError::account_id_not_hex(" 0x12g "))},
        {"0x0x" + std::string(62, 'a'), unexpected(OrderlyKeyError::account_id_not_hex("0x0x" + std::string(62, 'a')))},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalize_orderly_account_id(c.input), c.result) << '"' << c.input << '"';
    }
}

TEST(KeyErrors, MessagesAndDiagnosticForms) {
    struct Case {
        OrderlyKeyError error;
        std::string message;
        std::string debug;
    };
    const std::vector<Case> cases = {
        {OrderlyKeyError::wallet_key_in_secret_field(),
         "orderly secret looks like an EVM wallet private key (64 hex chars); it must be the Orderly access key "
         "\xe2\x80\x94 the base58 ed25519 secret from your Orderly key pair",
         "WalletKeyInSecretField"},
        {OrderlyKeyError::secret_not_base58("bad"), "orderly secret is not valid base58: bad",
         "SecretNotBase58(\"bad\")"},
        {OrderlyKeyError::secret_length(31), "orderly secret must decode to 32 bytes, got 31", "SecretLength(31)"},
        {OrderlyKeyError::account_id_length(62), "account_id must be 32 bytes (64 hex chars), got 62",
         "AccountIdLength(62)"},
        {OrderlyKeyError::account_id_not_hex("0x\"z"), "account_id must be hex: 0x\"z",
         "AccountIdNotHex(\"0x\\\"z\")"},
        {OrderlyKeyError::wallet_address_length(39), "wallet address must be 20 bytes (40 hex chars), got 39",
         "WalletAddressLength(39)"},
        {OrderlyKeyError::wallet_address_not_hex("0xq"), "wallet address must be hex: 0xq",
         "WalletAddressNotHex(\"0xq\")"},
        {OrderlyKeyError::empty_broker_id(), "orderly requires a broker_id (e.g. woofi_pro)", "EmptyBrokerId"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.message(), c.message);
        EXPECT_EQ(primitives::debug_text(c.error), c.debug);
    }
    EXPECT_EQ(static_cast<int>(OrderlyKeyError::empty_broker_id().kind()), 7);

    const auto invalid = SignerError::invalid_key("odd length");
    const auto ecdsa = SignerError::ecdsa("nonce");
    EXPECT_EQ(invalid.message(), "invalid wallet private key: odd length");
    EXPECT_EQ(ecdsa.message(), "ecdsa signing failed: nonce");
    EXPECT_EQ(primitives::debug_text(invalid), "InvalidKey(\"odd length\")");
    EXPECT_EQ(primitives::debug_text(ecdsa), "Ecdsa(\"nonce\")");
    EXPECT_EQ(static_cast<std::uint32_t>(ecdsa.kind()), 1u);
}

}  // namespace
}  // namespace corvanite::credential
