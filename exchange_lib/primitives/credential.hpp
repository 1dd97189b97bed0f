#pragma once
// Credential records, one per venue, with the error of credential handling, the environment
// readers and the rule that takes an executor's credential from its config entry or from the
// environment. Records are immutable values; their diagnostic forms never show a secret.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "exchange_lib/config/records.hpp"
#include "exchange_lib/primitives/keys.hpp"

namespace corvanite::credential {

// ---------------------------------------------------------------------------------------------
// Errors

class CredentialError {
public:
    enum class Kind : std::uint8_t {
        MissingEnvVar = 0,
        KeystoreRead = 1,
        KeystoreParse = 2,
        MissingField = 3,
        Decryption = 4,
        KmsDecryption = 5,
        HomeDir = 6,
        Git = 7,
    };

    static CredentialError missing_env_var(std::string name) { return {Kind::MissingEnvVar, std::move(name)}; }
    static CredentialError keystore_read(std::string t) { return {Kind::KeystoreRead, std::move(t)}; }
    static CredentialError keystore_parse(std::string t) { return {Kind::KeystoreParse, std::move(t)}; }
    static CredentialError missing_field(std::string t) { return {Kind::MissingField, std::move(t)}; }
    static CredentialError decryption(std::string t) { return {Kind::Decryption, std::move(t)}; }
    static CredentialError kms_decryption(std::string t) { return {Kind::KmsDecryption, std::move(t)}; }
    static CredentialError home_dir() { return {Kind::HomeDir, {}}; }
    static CredentialError git(std::string t) { return {Kind::Git, std::move(t)}; }

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }  // empty for HomeDir
    // "missing environment variable: BYBIT_API_KEY", "failed to get home directory", ...
    std::string message() const;
    // MissingEnvVar("BYBIT_API_KEY"), HomeDir
    std::string debug_text() const;

    friend bool operator==(const CredentialError&, const CredentialError&) = default;

private:
    CredentialError(Kind k, std::string t) : kind_(k), text_(std::move(t)) {}
    Kind kind_;
    std::string text_;
};

// ---------------------------------------------------------------------------------------------
// Records. `source` is the config entry's name, or "env" when read from the environment.

struct BinanceCredential {
    std::string source;
    std::string api_key;
    std::string api_secret;
    // Present exactly when api_secret holds a PEM private key that parses.
    std::optional<Ed25519SigningKey> ed25519_key;

    // Ed25519 (standard padded Base64) with a key, else HMAC-SHA256 of the secret (lower-case hex).
    std::string sign(std::string_view message) const;

    friend bool operator==(const BinanceCredential&, const BinanceCredential&) = default;
};

// The key pair for the futures order-entry session logon (only for Ed25519 secrets).
struct BinanceLogonKey {
    std::string api_key;
    std::string api_secret;
    friend bool operator==(const BinanceLogonKey&, const BinanceLogonKey&) = default;
};

struct OkxCredential {
    std::string source;
    std::string api_key;
    std::string api_secret;
    std::string passphrase;
    friend bool operator==(const OkxCredential&, const OkxCredential&) = default;
};

struct BuilderFee {
    std::string address;
    std::uint32_t fee_tenths_bps = 0;  // tenths of a basis point
    friend bool operator==(const BuilderFee&, const BuilderFee&) = default;
};

struct HyperliquidCredential {
    std::string source;
    std::string wallet_address;
    std::string private_key;
    std::optional<std::string> vault_address;
    std::optional<BuilderFee> builder;
    friend bool operator==(const HyperliquidCredential&, const HyperliquidCredential&) = default;
};

struct AsterCredential {
    std::string source;
    std::string user;
    std::string signer;
    std::string private_key;
    std::optional<BuilderFee> builder;
    friend bool operator==(const AsterCredential&, const AsterCredential&) = default;
};

struct AsterV1Credential {
    std::string source;
    std::string api_key;
    std::string api_secret;
    friend bool operator==(const AsterV1Credential&, const AsterV1Credential&) = default;
};

struct OrderlyCredential {
    std::string account_id;
    std::string secret;  // Base58 Ed25519 secret, optionally prefixed "ed25519:"
    std::string broker_id;
    friend bool operator==(const OrderlyCredential&, const OrderlyCredential&) = default;
};

struct GateioCredential {
    std::string source;
    std::string api_key;
    std::string api_secret;
    friend bool operator==(const GateioCredential&, const GateioCredential&) = default;
};

struct KucoinCredential {
    std::string source;
    std::string api_key;
    std::string api_secret;
    std::string passphrase;
    std::string key_version;  // never absent: "2" when nothing supplied it
    friend bool operator==(const KucoinCredential&, const KucoinCredential&) = default;
};

struct BybitCredential {
    std::string source;
    std::string api_key;
    std::string api_secret;
    friend bool operator==(const BybitCredential&, const BybitCredential&) = default;
};

struct DeribitCredential {
    std::string source;
    std::string client_id;
    std::string client_secret;
    friend bool operator==(const DeribitCredential&, const DeribitCredential&) = default;
};

struct BitgetCredential {
    std::string source;
    std::string api_key;
    std::string api_secret;
    std::string passphrase;
    friend bool operator==(const BitgetCredential&, const BitgetCredential&) = default;
};

struct KrakenCredential {
    std::string source;
    std::string api_key;
    std::string api_secret;
    friend bool operator==(const KrakenCredential&, const KrakenCredential&) = default;
};

struct KrakenSpotCredential {
    std::string source;
    std::string api_key;
    std::string api_secret;
    friend bool operator==(const KrakenSpotCredential&, const KrakenSpotCredential&) = default;
};

// Diagnostic forms: keys, ids and addresses shown; secrets, passphrases and private keys as
// "***" (an empty one as ""); an Ed25519 key by its public half only.
void debug_append(std::string& out, const CredentialError& v);
void debug_append(std::string& out, const BinanceCredential& v);
void debug_append(std::string& out, const BinanceLogonKey& v);
void debug_append(std::string& out, const OkxCredential& v);
void debug_append(std::string& out, const BuilderFee& v);
void debug_append(std::string& out, const HyperliquidCredential& v);
void debug_append(std::string& out, const AsterCredential& v);
void debug_append(std::string& out, const AsterV1Credential& v);
void debug_append(std::string& out, const OrderlyCredential& v);
void debug_append(std::string& out, const GateioCredential& v);
void debug_append(std::string& out, const KucoinCredential& v);
void debug_append(std::string& out, const BybitCredential& v);
void debug_append(std::string& out, const DeribitCredential& v);
void debug_append(std::string& out, const BitgetCredential& v);
void debug_append(std::string& out, const KrakenCredential& v);
void debug_append(std::string& out, const KrakenSpotCredential& v);

// primitives::debug_text(record) gives the text.

// ---------------------------------------------------------------------------------------------
// Environment readers: source "env"; the first variable that is unset (or not valid UTF-8)
// gives MissingEnvVar with its name. A set but empty variable is an empty text.

tl::expected<BybitCredential, CredentialError> bybit_from_env();
tl::expected<BitgetCredential, CredentialError> bitget_from_env();
tl::expected<GateioCredential, CredentialError> gateio_from_env();
// KUCOIN_API_KEY_VERSION is optional and defaults to "2".
tl::expected<KucoinCredential, CredentialError> kucoin_from_env();
tl::expected<DeribitCredential, CredentialError> deribit_from_env();
tl::expected<KrakenSpotCredential, CredentialError> kraken_spot_from_env();
tl::expected<KrakenCredential, CredentialError> kraken_from_env();

// ---------------------------------------------------------------------------------------------
// An executor's credential from its config entry

// Which record an entry takes, by the venue its name begins with (exact, case-sensitive).
enum class CredentialKind : std::uint8_t {
    Binance,
    Okx,
    Hyperliquid,
    Aster,    // wallet-signed: aster-perp, aster-spot
    AsterV1,  // aster-perp-v1
    Orderly,
    Gateio,
    Kucoin,
    Bybit,
    Bitget,
    Kraken,      // futures
    KrakenSpot,  // a kraken entry ending in "spot"
    Deribit,
};

// The kind of an entry, or an error naming the entry when its name begins with no known venue:
// such an entry's credentials are never sent anywhere.
tl::expected<CredentialKind, std::string> credential_kind(std::string_view entry_name);

// Refusal of `testnet = true` on a venue that has no test environment (Bitget, KuCoin, Kraken
// spot), where going on would trade live; none otherwise.
std::optional<std::string> testnet_refusal(std::string_view entry_name, const public_config::ExchangeCredentials& entry);

// A failed resolution: the text shown to the user and, when an environment reader failed, its error.
struct ResolveError {
    std::string message;
    std::optional<CredentialError> cause;
    friend bool operator==(const ResolveError&, const ResolveError&) = default;
};

// Entry only: api_key, api_secret and the Ed25519 key when the secret is a PEM private key.
BinanceCredential resolve_binance(std::string_view entry_name, const public_config::ExchangeCredentials& entry);
// The logon key of a "binance-futures" entry whose credential holds an Ed25519 key; none otherwise.
std::optional<BinanceLogonKey> binance_logon_key(std::string_view entry_name,
                                                 const public_config::ExchangeCredentials& entry,
                                                 const BinanceCredential& credential);
OkxCredential resolve_okx(std::string_view entry_name, const public_config::ExchangeCredentials& entry);
// From the signer address and private key that the warm-up resolved for the entry.
HyperliquidCredential hyperliquid_credential(std::string_view entry_name, std::string wallet_address,
                                             std::string private_key);
AsterCredential aster_credential(std::string_view entry_name, std::string address, std::string private_key);
// Both api_key and api_secret must be non-empty: else "aster-perp-v1: missing api_key/api_secret".
tl::expected<AsterV1Credential, ResolveError> resolve_aster_v1(std::string_view entry_name,
                                                               const public_config::ExchangeCredentials& entry);
OrderlyCredential resolve_orderly(const public_config::ExchangeCredentials& entry);

// Config first: the entry when both api_key and api_secret are non-empty, otherwise the
// environment reader; its failure gives the venue's hint, the error message and ")".
tl::expected<GateioCredential, ResolveError> resolve_gateio(std::string_view entry_name,
                                                            const public_config::ExchangeCredentials& entry);
tl::expected<KucoinCredential, ResolveError> resolve_kucoin(std::string_view entry_name,
                                                            const public_config::ExchangeCredentials& entry);
tl::expected<BybitCredential, ResolveError> resolve_bybit(std::string_view entry_name,
                                                          const public_config::ExchangeCredentials& entry);
tl::expected<BitgetCredential, ResolveError> resolve_bitget(std::string_view entry_name,
                                                            const public_config::ExchangeCredentials& entry);
tl::expected<KrakenCredential, ResolveError> resolve_kraken(std::string_view entry_name,
                                                            const public_config::ExchangeCredentials& entry);
tl::expected<KrakenSpotCredential, ResolveError> resolve_kraken_spot(std::string_view entry_name,
                                                                     const public_config::ExchangeCredentials& entry);
tl::expected<DeribitCredential, ResolveError> resolve_deribit(std::string_view entry_name,
                                                              const public_config::ExchangeCredentials& entry);

// ---------------------------------------------------------------------------------------------
// Key material of the records

// A Binance credential; a secret holding the PEM private-key label is parsed as Ed25519, and
// one that fails to parse logs an ERROR and signs with HMAC. Never fails.
BinanceCredential binance_signer_from_secret(std::string source, std::string api_key, std::string api_secret);
// Ed25519 key from PKCS#8 PEM; failures are Decryption ("pem base64: ...", "ed25519 parse: ...").
tl::expected<Ed25519SigningKey, CredentialError> parse_pem_private_key(std::string_view pem);
// The KuCoin passphrase header: plain for key version "1", else signed with the secret.
std::string kucoin_sign_passphrase(const KucoinCredential& credential);
// Orderly's Ed25519 key from `secret`; failures are Decryption.
tl::expected<Ed25519SigningKey, CredentialError> orderly_key_from_secret(const OrderlyCredential& credential);
// "ed25519:" and the Base58 public key.
tl::expected<std::string, CredentialError> orderly_public_key(const OrderlyCredential& credential);
// URL-safe unpadded Base64 of the Ed25519 signature of the message.
tl::expected<std::string, CredentialError> orderly_sign(const OrderlyCredential& credential, std::string_view message);

}  // namespace corvanite::credential
