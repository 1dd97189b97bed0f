#include <gtest/gtest.h>

#include <functional>

#include "exchange_lib/log/log.hpp"
#include "exchange_lib/primitives/credential.hpp"
#include "exchange_lib/primitives/debug_text.hpp"
#include "tests/config/fixture.hpp"

namespace corvanite::credential {
namespace {

using public_config::ExchangeCredentials;

const char* const kAllVars[] = {
    "BYBIT_API_KEY",         "BYBIT_API_SECRET",      "BITGET_API_KEY",       "BITGET_API_SECRET",
    "BITGET_API_PASSPHRASE", "GATEIO_API_KEY",        "GATEIO_API_SECRET",    "KUCOIN_API_KEY",
    "KUCOIN_API_SECRET",     "KUCOIN_API_PASSPHRASE", "KUCOIN_API_KEY_VERSION", "DERIBIT_CLIENT_ID",
    "DERIBIT_CLIENT_SECRET", "KRAKEN_API_KEY",        "KRAKEN_API_SECRET",    "KRAKEN_SPOT_API_KEY",
    "KRAKEN_SPOT_API_SECRET",
};

// Every credential test starts with none of the credential variables set.
class Credentials : public test::DataDirTest {
protected:
    void SetUp() override {
        DataDirTest::SetUp();
        for (const char* v : kAllVars) set_env(v, std::nullopt);
    }
};

ExchangeCredentials entry(std::string key, std::string secret, std::optional<std::string> passphrase = {}) {
    ExchangeCredentials e;
    e.enabled = true;
    e.api_key = std::move(key);
    e.api_secret = std::move(secret);
    e.api_passphrase = std::move(passphrase);
    return e;
}

// A venue with an environment fallback, its record reduced to its texts in field order.
using Fields = std::vector<std::string>;
using Resolver = std::function<tl::expected<Fields, ResolveError>(std::string_view, const ExchangeCredentials&)>;

template <class C>
Resolver reduce(tl::expected<C, ResolveError> (*resolve)(std::string_view, const ExchangeCredentials&),
                std::type_identity_t<std::function<Fields(const C&)>> fields) {
    return [resolve, fields](std::string_view name, const ExchangeCredentials& e) -> tl::expected<Fields, ResolveError> {
        auto r = resolve(name, e);
        if (!r) return tl::unexpected(r.error());
        return fields(*r);
    };
}

struct Venue {
    std::string entry_name;
    Resolver resolve;
    std::vector<std::string> vars;  // required, in the reader's order
    std::string hint;
    bool has_passphrase;
};

std::vector<Venue> venues() {
    auto key_secret = [](const auto& c) { return Fields{c.source, c.api_key, c.api_secret}; };
    return {
        {"gateio-futures", reduce(&resolve_gateio, key_secret),
         {"GATEIO_API_KEY", "GATEIO_API_SECRET"},
         "gateio credentials: set api_key/api_secret in config or GATEIO_API_KEY/GATEIO_API_SECRET in .env (",
         false},
        {"kucoin-spot",
         reduce(&resolve_kucoin, [](const KucoinCredential& c) {
                    return Fields{c.source, c.api_key, c.api_secret, c.passphrase, c.key_version};
                }),
         {"KUCOIN_API_KEY", "KUCOIN_API_SECRET", "KUCOIN_API_PASSPHRASE"},
         "kucoin credentials: set api_key/api_secret/api_passphrase in config or KUCOIN_API_KEY/SECRET/PASSPHRASE in "
         ".env (",
         true},
        {"bybit-perp", reduce(&resolve_bybit, key_secret),
         {"BYBIT_API_KEY", "BYBIT_API_SECRET"},
         "bybit credentials: set api_key/api_secret in config or BYBIT_API_KEY/SECRET in .env (",
         false},
        {"bitget-futures",
         reduce(&resolve_bitget, [](const BitgetCredential& c) {
                    return Fields{c.source, c.api_key, c.api_secret, c.passphrase};
                }),
         {"BITGET_API_KEY", "BITGET_API_SECRET", "BITGET_API_PASSPHRASE"},
         "bitget credentials: set api_key/api_secret/api_passphrase in config or BITGET_API_KEY/SECRET/PASSPHRASE in "
         ".env (",
         true},
        {"kraken-futures", reduce(&resolve_kraken, key_secret),
         {"KRAKEN_API_KEY", "KRAKEN_API_SECRET"},
         "kraken credentials: set api_key/api_secret in config or KRAKEN_API_KEY/KRAKEN_API_SECRET in .env (",
         false},
        {"kraken-spot", reduce(&resolve_kraken_spot, key_secret),
         {"KRAKEN_SPOT_API_KEY", "KRAKEN_SPOT_API_SECRET"},
         "kraken spot credentials: set api_key/api_secret in config or KRAKEN_SPOT_API_KEY/KRAKEN_SPOT_API_SECRET in "
         ".env (",
         false},
        {"deribit-perp",
         reduce(&resolve_deribit, [](const DeribitCredential& c) {
                    return Fields{c.source, c.client_id, c.client_secret};
                }),
         {"DERIBIT_CLIENT_ID", "DERIBIT_CLIENT_SECRET"},
         "deribit credentials: set api_key/api_secret in config or DERIBIT_CLIENT_ID/DERIBIT_CLIENT_SECRET in .env (",
         false},
    };
}

TEST_F(Credentials, ConfigFirstThenEnvironmentWithExactErrors) {
    for (const Venue& v : venues()) {
        SCOPED_TRACE(v.entry_name);
        const bool kucoin = v.entry_name.starts_with("kucoin");

        // Both texts in the entry: the entry, whatever the environment says.
        for (const char* var : kAllVars) set_env(var, "from-env");
        auto from_entry = v.resolve(v.entry_name, entry("k", "s", "p"));
        ASSERT_TRUE(from_entry) << from_entry.error().message;
        Fields want{v.entry_name, "k", "s"};
        if (v.has_passphrase) want.push_back("p");
        if (kucoin) want.push_back("2");
        EXPECT_EQ(*from_entry, want);

        // One of them empty (a text of spaces is not empty): the environment.
        for (const auto& [key, secret] : {std::pair{"k", ""}, std::pair{"", "s"}, std::pair{"", ""}}) {
            auto from_env = v.resolve(v.entry_name, entry(key, secret, "p"));
            ASSERT_TRUE(from_env);
            Fields env_want{"env", "from-env", "from-env"};
            if (v.has_passphrase) env_want.push_back("from-env");
            if (kucoin) env_want.push_back("from-env");  // KUCOIN_API_KEY_VERSION is set here
            EXPECT_EQ(*from_env, env_want);
        }
        auto spaces = v.resolve(v.entry_name, entry(" ", " "));
        ASSERT_TRUE(spaces);
        EXPECT_EQ((*spaces)[0], v.entry_name);

        // Each required variable missing in turn: the error names it.
        for (std::size_t i = 0; i < v.vars.size(); ++i) {
            for (const std::string& var : v.vars) set_env(var, "x");
            set_env(v.vars[i], std::nullopt);
            auto r = v.resolve(v.entry_name, entry("k", ""));
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message, v.hint + "missing environment variable: " + v.vars[i] + ")");
            EXPECT_EQ(r.error().cause, CredentialError::missing_env_var(v.vars[i]));
        }
        // All missing: the first in the reader's order. Not UTF-8 counts as missing.
        for (const std::string& var : v.vars) set_env(var, std::nullopt);
        auto none = v.resolve(v.entry_name, ExchangeCredentials{});
        ASSERT_FALSE(none);
        EXPECT_EQ(none.error().message, v.hint + "missing environment variable: " + v.vars[0] + ")");
        for (const std::string& var : v.vars) set_env(var, "ok");
        set_env(v.vars.back(), std::string("\xff"));
        auto bad = v.resolve(v.entry_name, ExchangeCredentials{});
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error().cause, CredentialError::missing_env_var(v.vars.back()));

        // Set but empty is an empty text.
        for (const std::string& var : v.vars) set_env(var, "");
        auto empty = v.resolve(v.entry_name, ExchangeCredentials{});
        ASSERT_TRUE(empty);
        EXPECT_EQ((*empty)[0], "env");
        EXPECT_EQ((*empty)[1], "");
    }
}

TEST_F(Credentials, KucoinKeyVersionAndPassphraseDefaults) {
    for (const char* v : {"KUCOIN_API_KEY", "KUCOIN_API_SECRET", "KUCOIN_API_PASSPHRASE"}) set_env(v, "e");
    auto env = kucoin_from_env();
    ASSERT_TRUE(env);
    EXPECT_EQ(env->key_version, "2");
    set_env("KUCOIN_API_KEY_VERSION", "3");
    EXPECT_EQ(kucoin_from_env()->key_version, "3");
    set_env("KUCOIN_API_KEY_VERSION", std::string("\xff"));
    EXPECT_EQ(kucoin_from_env()->key_version, "2");

    ExchangeCredentials e = entry("k", "s");
    auto r = resolve_kucoin("kucoin-futures", e);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->passphrase, "");
    EXPECT_EQ(r->key_version, "2");
    e.kucoin_key_version = "";  // present and empty stays empty
    EXPECT_EQ(resolve_kucoin("kucoin-futures", e)->key_version, "");
    e.kucoin_key_version = "1";
    e.api_passphrase = "pp";
    r = resolve_kucoin("kucoin-futures", e);
    EXPECT_EQ(kucoin_sign_passphrase(*r), "pp");
    e.kucoin_key_version = "2";
    EXPECT_NE(kucoin_sign_passphrase(*resolve_kucoin("kucoin-futures", e)), "pp");
}

TEST_F(Credentials, EntryOnlyVenues) {
    auto okx = resolve_okx("okx-swap", entry("k", "s"));
    EXPECT_EQ(okx, (OkxCredential{"okx-swap", "k", "s", ""}));
    EXPECT_EQ(resolve_okx("okx-spot", entry("", "", "pp")), (OkxCredential{"okx-spot", "", "", "pp"}));

    EXPECT_EQ(resolve_orderly(entry("0xacct", "secret")), (OrderlyCredential{"0xacct", "secret", ""}));
    EXPECT_EQ(resolve_orderly(entry("0xacct", "secret", "woofi_pro")),
              (OrderlyCredential{"0xacct", "secret", "woofi_pro"}));

    auto v1 = resolve_aster_v1("aster-perp-v1", entry("k", "s"));
    ASSERT_TRUE(v1);
    EXPECT_EQ(*v1, (AsterV1Credential{"aster-perp-v1", "k", "s"}));
    set_env("BYBIT_API_KEY", "unused");
    for (const auto& e : {entry("k", ""), entry("", "s"), ExchangeCredentials{}}) {
        auto r = resolve_aster_v1("aster-perp-v1", e);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "aster-perp-v1: missing api_key/api_secret");
    }

    auto hl = hyperliquid_credential("hyperliquid-perp", "0xabc", "pk");
    EXPECT_EQ(hl, (HyperliquidCredential{"hyperliquid-perp", "0xabc", "pk", std::nullopt, std::nullopt}));
    auto aster = aster_credential("aster-spot", "0xdef", "pk");
    EXPECT_EQ(aster, (AsterCredential{"aster-spot", "0xdef", "0xdef", "pk", std::nullopt}));
}

const std::string kPem =
    "-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEIJ1hsZ3v/VpguoRK9JLsLMREScVpezJpGXA7rAMcrn9g\n-----END PRIVATE KEY-----\n";

TEST_F(Credentials, BinanceSecretKindsAndLogonKey) {
    // HMAC (published Binance example).
    auto hmac = resolve_binance("binance-futures", entry("vmPUZE6mv9SD5VNHk4HlWFsOr6aKE2zvsw0MuIgwCIPy6utIco14y7Ju91duEh8A",
                                                         "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j"));
    EXPECT_EQ(hmac.source, "binance-futures");
    EXPECT_FALSE(hmac.ed25519_key);
    EXPECT_EQ(hmac.sign("symbol=LTCBTC&side=BUY&type=LIMIT&timeInForce=GTC&quantity=1&price=0.1&recvWindow=5000&"
                        "timestamp=1499827319559"),
              "c8db56825ae71d6d79447849e617115f4a920fa2acdcab2b053c4b2838bd6b71");
    EXPECT_FALSE(binance_logon_key("binance-futures", entry("k", "s"), hmac));

    // Ed25519 (RFC 8032 test 1 key in PKCS#8).
    auto ed = resolve_binance("binance-futures", entry("k", kPem));
    ASSERT_TRUE(ed.ed25519_key);
    EXPECT_EQ(ed.api_secret, kPem);
    EXPECT_EQ(ed.sign(""), "5VZDAMNgrHKQhuLMgG6CioSHfx645dl02HPgZSJJAVVfuIIVkKM7rMYeOXAc+bRr0lv18FlbviRlUUFDjnoQCw==");
    EXPECT_EQ(binance_logon_key("binance-futures", entry("k", kPem), ed), (BinanceLogonKey{"k", kPem}));
    auto spot = resolve_binance("binance-spot", entry("k", kPem));
    EXPECT_TRUE(spot.ed25519_key);
    EXPECT_FALSE(binance_logon_key("binance-spot", entry("k", kPem), spot));

    // A secret that looks like PEM but does not parse: ERROR, then HMAC.
    log::Capture cap;
    const std::string broken = "-----BEGIN PRIVATE KEY-----\nnot!base64\n-----END PRIVATE KEY-----";
    auto fallback = resolve_binance("binance-futures", entry("k", broken));
    EXPECT_FALSE(fallback.ed25519_key);
    auto events = cap.find("binance: secret looks like PEM but Ed25519 parse failed; falling back to HMAC");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, log::Level::Error);
    EXPECT_TRUE(events[0].field("e").starts_with("decryption failed: pem base64: ")) << events[0].field("e");

    auto parsed = parse_pem_private_key("nonsense");
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().kind(), CredentialError::Kind::Decryption);
}

TEST_F(Credentials, OrderlyKeyOperations) {
    OrderlyCredential bad{"0xacct", "0OIl", ""};  // not Base58
    auto key = orderly_key_from_secret(bad);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().kind(), CredentialError::Kind::Decryption);
    EXPECT_TRUE(key.error().message().starts_with("decryption failed: orderly secret base58: "));
    EXPECT_FALSE(orderly_sign(bad, "m"));
    EXPECT_FALSE(orderly_public_key(bad));
}

TEST_F(Credentials, KindByEntryNameAndTestnetRefusal) {
    const std::pair<std::string, CredentialKind> kinds[] = {
        {"binance-futures", CredentialKind::Binance},  {"binance-spot", CredentialKind::Binance},
        {"okx-swap", CredentialKind::Okx},             {"hyperliquid-spot", CredentialKind::Hyperliquid},
        {"aster-perp", CredentialKind::Aster},         {"aster-spot", CredentialKind::Aster},
        {"aster-perp-v1", CredentialKind::AsterV1},    {"orderly-woofi_pro", CredentialKind::Orderly},
        {"gateio-spot", CredentialKind::Gateio},       {"kucoin-futures", CredentialKind::Kucoin},
        {"bybit-spot", CredentialKind::Bybit},         {"bitget-futures", CredentialKind::Bitget},
        {"kraken-futures", CredentialKind::Kraken},    {"kraken-spot", CredentialKind::KrakenSpot},
        {"deribit-spot", CredentialKind::Deribit},
    };
    for (const auto& [name, kind] : kinds) {
        auto k = credential_kind(name);
        ASSERT_TRUE(k) << name;
        EXPECT_EQ(*k, kind) << name;
    }
    for (const std::string name : {"Binance-futures", "ftx", "", "my-okx"}) {
        auto k = credential_kind(name);
        ASSERT_FALSE(k) << name;
        EXPECT_TRUE(k.error().starts_with(name + ": unknown exchange entry")) << k.error();
    }

    ExchangeCredentials live = entry("k", "s");
    ExchangeCredentials test = live;
    test.testnet = true;
    for (const std::string name : {"bitget-futures", "bitget-spot", "kucoin-futures", "kucoin-spot", "kraken-spot"}) {
        EXPECT_FALSE(testnet_refusal(name, live)) << name;
        auto refusal = testnet_refusal(name, test);
        ASSERT_TRUE(refusal) << name;
        EXPECT_TRUE(refusal->starts_with(name + ": testnet = true, but ")) << *refusal;
    }
    for (const std::string name : {"kraken-futures", "bybit-perp", "binance-futures", "okx-swap", "deribit-perp"}) {
        EXPECT_FALSE(testnet_refusal(name, test)) << name;
    }
}

TEST(CredentialErrors, MessagesAndDiagnosticForms) {
    struct Case {
        CredentialError error;
        std::string message;
        std::string debug;
    };
    const Case cases[] = {
        {CredentialError::missing_env_var("BYBIT_API_KEY"), "missing environment variable: BYBIT_API_KEY",
         "MissingEnvVar(\"BYBIT_API_KEY\")"},
        {CredentialError::keystore_read("x"), "failed to read keystore file: x", "KeystoreRead(\"x\")"},
        {CredentialError::keystore_parse("x"), "failed to parse keystore JSON: x", "KeystoreParse(\"x\")"},
        {CredentialError::missing_field("x"), "missing field in keystore: x", "MissingField(\"x\")"},
        {CredentialError::decryption("x"), "decryption failed: x", "Decryption(\"x\")"},
        {CredentialError::kms_decryption("x"), "KMS decryption failed: x", "KmsDecryption(\"x\")"},
        {CredentialError::home_dir(), "failed to get home directory", "HomeDir"},
        {CredentialError::git("a\"b"), "git operation failed: a\"b", "Git(\"a\\\"b\")"},
    };
    int tag = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.message(), c.message);
        EXPECT_EQ(c.error.debug_text(), c.debug);
        EXPECT_EQ(static_cast<int>(c.error.kind()), tag++);
    }
}

TEST(CredentialDebug, SecretsNeverShow) {
    const std::string s = "TOPSECRET";
    BinanceCredential binance = binance_signer_from_secret("binance-futures", "key1", kPem);
    const std::string texts[] = {
        primitives::debug_text(binance),
        primitives::debug_text(BinanceLogonKey{"key1", s}),
        primitives::debug_text(OkxCredential{"okx-swap", "key1", s, s}),
        primitives::debug_text(HyperliquidCredential{"hyperliquid-perp", "0xabc", s, std::nullopt,
                                                     BuilderFee{"0xb", 10}}),
        primitives::debug_text(AsterCredential{"aster-perp", "0xu", "0xs", s, std::nullopt}),
        primitives::debug_text(AsterV1Credential{"aster-perp-v1", "key1", s}),
        primitives::debug_text(OrderlyCredential{"0xacct", s, "woofi_pro"}),
        primitives::debug_text(GateioCredential{"env", "key1", s}),
        primitives::debug_text(KucoinCredential{"env", "key1", s, s, "2"}),
        primitives::debug_text(BybitCredential{"env", "key1", s}),
        primitives::debug_text(DeribitCredential{"env", "key1", s}),
        primitives::debug_text(BitgetCredential{"env", "key1", s, s}),
        primitives::debug_text(KrakenCredential{"env", "key1", s}),
        primitives::debug_text(KrakenSpotCredential{"env", "key1", s}),
    };
    for (const auto& t : texts) {
        EXPECT_EQ(t.find(s), std::string::npos) << t;
        EXPECT_EQ(t.find("MC4CAQ"), std::string::npos) << t;  // the PEM body
        EXPECT_NE(t.find("***"), std::string::npos) << t;
    }
    EXPECT_EQ(primitives::debug_text(BybitCredential{"bybit-perp", "key1", s}),
              "BybitCredential { source: \"bybit-perp\", api_key: \"key1\", api_secret: \"***\" }");
    EXPECT_EQ(primitives::debug_text(OkxCredential{"okx-swap", "k", s, ""}),
              "OkxCredential { source: \"okx-swap\", api_key: \"k\", api_secret: \"***\", passphrase: \"\" }");
}

}  // namespace
}  // namespace corvanite::credential
