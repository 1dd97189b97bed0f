#include "exchange_lib/primitives/credential.hpp"

#include "exchange_lib/config/env.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/primitives/debug_text.hpp"
#include "exchange_lib/utils/redact.hpp"

namespace corvanite::credential {

using public_config::ExchangeCredentials;

// ---------------------------------------------------------------------------------------------
// Errors

namespace {

std::string_view kind_name(CredentialError::Kind k) {
    switch (k) {
        case CredentialError::Kind::MissingEnvVar: return "MissingEnvVar";
        case CredentialError::Kind::KeystoreRead: return "KeystoreRead";
        case CredentialError::Kind::KeystoreParse: return "KeystoreParse";
        case CredentialError::Kind::MissingField: return "MissingField";
        case CredentialError::Kind::Decryption: return "Decryption";
        case CredentialError::Kind::KmsDecryption: return "KmsDecryption";
        case CredentialError::Kind::HomeDir: return "HomeDir";
        case CredentialError::Kind::Git: return "Git";
    }
    return "?";
}

std::string_view kind_prefix(CredentialError::Kind k) {
    switch (k) {
        case CredentialError::Kind::MissingEnvVar: return "missing environment variable: ";
        case CredentialError::Kind::KeystoreRead: return "failed to read keystore file: ";
        case CredentialError::Kind::KeystoreParse: return "failed to parse keystore JSON: ";
        case CredentialError::Kind::MissingField: return "missing field in keystore: ";
        case CredentialError::Kind::Decryption: return "decryption failed: ";
        case CredentialError::Kind::KmsDecryption: return "KMS decryption failed: ";
        case CredentialError::Kind::HomeDir: return "failed to get home directory";
        case CredentialError::Kind::Git: return "git operation failed: ";
    }
    return "";
}

}  // namespace

std::string CredentialError::message() const {
    std::string m(kind_prefix(kind_));
    if (kind_ != Kind::HomeDir) m += text_;
    return m;
}

std::string CredentialError::debug_text() const {
    std::string s;
    debug_append(s, *this);
    return s;
}

void debug_append(std::string& out, const CredentialError& v) {
    if (v.kind() == CredentialError::Kind::HomeDir) {
        out += kind_name(v.kind());
        return;
    }
    primitives::debug_append_tuple(out, kind_name(v.kind()), v.text());
}

// ---------------------------------------------------------------------------------------------
// Diagnostic forms

namespace {

struct Masked {
    std::string_view value;
};

void debug_append(std::string& out, const Masked& m) { out += m.value.empty() ? "\"\"" : "\"***\""; }

using primitives::DebugRecord;

// The records that are a source, a key and a secret.
template <class C>
void key_secret_record(std::string& out, std::string_view name, const C& v) {
    DebugRecord(out, name).field("source", v.source).field("api_key", v.api_key).field("api_secret", Masked{v.api_secret});
}

}  // namespace

void debug_append(std::string& out, const BinanceCredential& v) {
    DebugRecord(out, "BinanceCredential")
        .field("source", v.source)
        .field("api_key", v.api_key)
        .field("api_secret", Masked{v.api_secret})
        .field("ed25519_key", v.ed25519_key);
}

void debug_append(std::string& out, const BinanceLogonKey& v) {
    DebugRecord(out, "BinanceLogonKey").field("api_key", v.api_key).field("api_secret", Masked{v.api_secret});
}

void debug_append(std::string& out, const OkxCredential& v) {
    DebugRecord(out, "OkxCredential")
        .field("source", v.source)
        .field("api_key", v.api_key)
        .field("api_secret", Masked{v.api_secret})
        .field("passphrase", Masked{v.passphrase});
}

void debug_append(std::string& out, const BuilderFee& v) {
    DebugRecord(out, "BuilderFee").field("address", v.address).field("fee_tenths_bps", v.fee_tenths_bps);
}

void debug_append(std::string& out, const HyperliquidCredential& v) {
    DebugRecord(out, "HyperliquidCredential")
        .field("source", v.source)
        .field("wallet_address", v.wallet_address)
        .field("private_key", Masked{v.private_key})
        .field("vault_address", v.vault_address)
        .field("builder", v.builder);
}

void debug_append(std::string& out, const AsterCredential& v) {
    DebugRecord(out, "AsterCredential")
        .field("source", v.source)
        .field("user", v.user)
        .field("signer", v.signer)
        .field("private_key", Masked{v.private_key})
        .field("builder", v.builder);
}

void debug_append(std::string& out, const AsterV1Credential& v) { key_secret_record(out, "AsterV1Credential", v); }

void debug_append(std::string& out, const OrderlyCredential& v) {
    DebugRecord(out, "OrderlyCredential")
        .field("account_id", v.account_id)
        .field("secret", Masked{v.secret})
        .field("broker_id", v.broker_id);
}

void debug_append(std::string& out, const GateioCredential& v) { key_secret_record(out, "GateioCredential", v); }

void debug_append(std::string& out, const KucoinCredential& v) {
    DebugRecord(out, "KucoinCredential")
        .field("source", v.source)
        .field("api_key", v.api_key)
        .field("api_secret", Masked{v.api_secret})
        .field("passphrase", Masked{v.passphrase})
        .field("key_version", v.key_version);
}

void debug_append(std::string& out, const BybitCredential& v) { key_secret_record(out, "BybitCredential", v); }

void debug_append(std::string& out, const DeribitCredential& v) {
    DebugRecord(out, "DeribitCredential")
        .field("source", v.source)
        .field("client_id", v.client_id)
        .field("client_secret", Masked{v.client_secret});
}

void debug_append(std::string& out, const BitgetCredential& v) {
    DebugRecord(out, "BitgetCredential")
        .field("source", v.source)
        .field("api_key", v.api_key)
        .field("api_secret", Masked{v.api_secret})
        .field("passphrase", Masked{v.passphrase});
}

void debug_append(std::string& out, const KrakenCredential& v) { key_secret_record(out, "KrakenCredential", v); }

void debug_append(std::string& out, const KrakenSpotCredential& v) {
    key_secret_record(out, "KrakenSpotCredential", v);
}

// ---------------------------------------------------------------------------------------------
// Environment readers

namespace {

// Reads the variables in order into `out`; the first one missing ends the reading.
template <std::size_t N>
std::optional<CredentialError> read_env(const char* const (&names)[N], std::string* const (&out)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
        auto v = config::env_text(names[i]);
        if (!v) return CredentialError::missing_env_var(names[i]);
        // Every text after the key (a secret, a passphrase) must never be shown, even echoed bare.
        if (i > 0) redact::remember(*v);
        *out[i] = std::move(*v);
    }
    return std::nullopt;
}

// The three-text records.
template <class C>
tl::expected<C, CredentialError> key_secret_from_env(const char* key_var, const char* secret_var) {
    C c;
    c.source = "env";
    if (auto e = read_env({key_var, secret_var}, {&c.api_key, &c.api_secret})) return tl::unexpected(std::move(*e));
    return c;
}

}  // namespace

tl::expected<BybitCredential, CredentialError> bybit_from_env() {
    return key_secret_from_env<BybitCredential>("BYBIT_API_KEY", "BYBIT_API_SECRET");
}

tl::expected<BitgetCredential, CredentialError> bitget_from_env() {
    BitgetCredential c;
    c.source = "env";
    if (auto e = read_env({"BITGET_API_KEY", "BITGET_API_SECRET", "BITGET_API_PASSPHRASE"},
                          {&c.api_key, &c.api_secret, &c.passphrase}))
        return tl::unexpected(std::move(*e));
    return c;
}

tl::expected<GateioCredential, CredentialError> gateio_from_env() {
    return key_secret_from_env<GateioCredential>("GATEIO_API_KEY", "GATEIO_API_SECRET");
}

tl::expected<KucoinCredential, CredentialError> kucoin_from_env() {
    KucoinCredential c;
    c.source = "env";
    if (auto e = read_env({"KUCOIN_API_KEY", "KUCOIN_API_SECRET", "KUCOIN_API_PASSPHRASE"},
                          {&c.api_key, &c.api_secret, &c.passphrase}))
        return tl::unexpected(std::move(*e));
    c.key_version = config::env_text("KUCOIN_API_KEY_VERSION").value_or("2");
    return c;
}

tl::expected<DeribitCredential, CredentialError> deribit_from_env() {
    DeribitCredential c;
    c.source = "env";
    if (auto e = read_env({"DERIBIT_CLIENT_ID", "DERIBIT_CLIENT_SECRET"}, {&c.client_id, &c.client_secret}))
        return tl::unexpected(std::move(*e));
    return c;
}

tl::expected<KrakenSpotCredential, CredentialError> kraken_spot_from_env() {
    return key_secret_from_env<KrakenSpotCredential>("KRAKEN_SPOT_API_KEY", "KRAKEN_SPOT_API_SECRET");
}

tl::expected<KrakenCredential, CredentialError> kraken_from_env() {
    return key_secret_from_env<KrakenCredential>("KRAKEN_API_KEY", "KRAKEN_API_SECRET");
}

// ---------------------------------------------------------------------------------------------
// Resolution from the entry

tl::expected<CredentialKind, std::string> credential_kind(std::string_view name) {
    const bool spot = name.ends_with("spot");
    if (name.starts_with("binance")) return CredentialKind::Binance;
    if (name.starts_with("okx")) return CredentialKind::Okx;
    if (name.starts_with("hyperliquid")) return CredentialKind::Hyperliquid;
    if (name.starts_with("aster")) return name == "aster-perp-v1" ? CredentialKind::AsterV1 : CredentialKind::Aster;
    if (name.starts_with("orderly")) return CredentialKind::Orderly;
    if (name.starts_with("gateio")) return CredentialKind::Gateio;
    if (name.starts_with("kucoin")) return CredentialKind::Kucoin;
    if (name.starts_with("bybit")) return CredentialKind::Bybit;
    if (name.starts_with("bitget")) return CredentialKind::Bitget;
    if (name.starts_with("kraken")) return spot ? CredentialKind::KrakenSpot : CredentialKind::Kraken;
    if (name.starts_with("deribit")) return CredentialKind::Deribit;
    return tl::unexpected(std::string(name) +
                          ": unknown exchange entry; the name must begin with binance, okx, hyperliquid, aster, "
                          "orderly, gateio, kucoin, bybit, bitget, kraken or deribit");
}

std::optional<std::string> testnet_refusal(std::string_view name, const ExchangeCredentials& entry) {
    if (!entry.testnet) return std::nullopt;
    auto kind = credential_kind(name);
    if (!kind) return std::nullopt;
    std::string_view venue;
    switch (*kind) {
        case CredentialKind::Bitget: venue = "Bitget"; break;
        case CredentialKind::Kucoin: venue = "KuCoin"; break;
        case CredentialKind::KrakenSpot: venue = "Kraken spot"; break;
        default: return std::nullopt;
    }
    return std::string(name) + ": testnet = true, but " + std::string(venue) +
           " has no test environment; refusing to trade live (set testnet = false to trade live)";
}

namespace {

bool config_first(const ExchangeCredentials& e) { return !e.api_key.empty() && !e.api_secret.empty(); }

template <class C>
tl::expected<C, ResolveError> from_env_or_hint(tl::expected<C, CredentialError> read, std::string_view hint) {
    if (read) return std::move(*read);
    ResolveError err;
    err.message = std::string(hint) + read.error().message() + ")";
    err.cause = std::move(read.error());
    return tl::unexpected(std::move(err));
}

template <class C>
C key_secret_from_entry(std::string_view name, const ExchangeCredentials& e) {
    C c;
    c.source = std::string(name);
    c.api_key = e.api_key;
    c.api_secret = e.api_secret;
    return c;
}

}  // namespace

BinanceCredential resolve_binance(std::string_view name, const ExchangeCredentials& entry) {
    return binance_signer_from_secret(std::string(name), entry.api_key, entry.api_secret);
}

std::optional<BinanceLogonKey> binance_logon_key(std::string_view name, const ExchangeCredentials& entry,
                                                 const BinanceCredential& credential) {
    if (name != "binance-futures" || !credential.ed25519_key) return std::nullopt;
    return BinanceLogonKey{entry.api_key, entry.api_secret};
}

OkxCredential resolve_okx(std::string_view name, const ExchangeCredentials& entry) {
    return OkxCredential{std::string(name), entry.api_key, entry.api_secret, entry.api_passphrase.value_or("")};
}

HyperliquidCredential hyperliquid_credential(std::string_view name, std::string wallet_address,
                                             std::string private_key) {
    return HyperliquidCredential{std::string(name), std::move(wallet_address), std::move(private_key), std::nullopt,
                                 std::nullopt};
}

AsterCredential aster_credential(std::string_view name, std::string address, std::string private_key) {
    return AsterCredential{std::string(name), address, address, std::move(private_key), std::nullopt};
}

tl::expected<AsterV1Credential, ResolveError> resolve_aster_v1(std::string_view name,
                                                               const ExchangeCredentials& entry) {
    if (!config_first(entry)) return tl::unexpected(ResolveError{"aster-perp-v1: missing api_key/api_secret", {}});
    return key_secret_from_entry<AsterV1Credential>(name, entry);
}

OrderlyCredential resolve_orderly(const ExchangeCredentials& entry) {
    return OrderlyCredential{entry.api_key, entry.api_secret, entry.api_passphrase.value_or("")};
}

tl::expected<GateioCredential, ResolveError> resolve_gateio(std::string_view name, const ExchangeCredentials& entry) {
    if (config_first(entry)) return key_secret_from_entry<GateioCredential>(name, entry);
    return from_env_or_hint(gateio_from_env(),
                            "gateio credentials: set api_key/api_secret in config or GATEIO_API_KEY/GATEIO_API_SECRET "
                            "in .env (");
}

tl::expected<KucoinCredential, ResolveError> resolve_kucoin(std::string_view name, const ExchangeCredentials& entry) {
    if (config_first(entry)) {
        return KucoinCredential{std::string(name), entry.api_key, entry.api_secret,
                                entry.api_passphrase.value_or(""), entry.kucoin_key_version.value_or("2")};
    }
    return from_env_or_hint(kucoin_from_env(),
                            "kucoin credentials: set api_key/api_secret/api_passphrase in config or "
                            "KUCOIN_API_KEY/SECRET/PASSPHRASE in .env (");
}

tl::expected<BybitCredential, ResolveError> resolve_bybit(std::string_view name, const ExchangeCredentials& entry) {
    if (config_first(entry)) return key_secret_from_entry<BybitCredential>(name, entry);
    return from_env_or_hint(bybit_from_env(),
                            "bybit credentials: set api_key/api_secret in config or BYBIT_API_KEY/SECRET in .env (");
}

tl::expected<BitgetCredential, ResolveError> resolve_bitget(std::string_view name, const ExchangeCredentials& entry) {
    if (config_first(entry)) {
        return BitgetCredential{std::string(name), entry.api_key, entry.api_secret, entry.api_passphrase.value_or("")};
    }
    return from_env_or_hint(bitget_from_env(),
                            "bitget credentials: set api_key/api_secret/api_passphrase in config or "
                            "BITGET_API_KEY/SECRET/PASSPHRASE in .env (");
}

tl::expected<KrakenCredential, ResolveError> resolve_kraken(std::string_view name, const ExchangeCredentials& entry) {
    if (config_first(entry)) return key_secret_from_entry<KrakenCredential>(name, entry);
    return from_env_or_hint(kraken_from_env(),
                            "kraken credentials: set api_key/api_secret in config or KRAKEN_API_KEY/KRAKEN_API_SECRET "
                            "in .env (");
}

tl::expected<KrakenSpotCredential, ResolveError> resolve_kraken_spot(std::string_view name,
                                                                     const ExchangeCredentials& entry) {
    if (config_first(entry)) return key_secret_from_entry<KrakenSpotCredential>(name, entry);
    return from_env_or_hint(kraken_spot_from_env(),
                            "kraken spot credentials: set api_key/api_secret in config or "
                            "KRAKEN_SPOT_API_KEY/KRAKEN_SPOT_API_SECRET in .env (");
}

tl::expected<DeribitCredential, ResolveError> resolve_deribit(std::string_view name,
                                                              const ExchangeCredentials& entry) {
    if (config_first(entry)) return DeribitCredential{std::string(name), entry.api_key, entry.api_secret};
    return from_env_or_hint(deribit_from_env(),
                            "deribit credentials: set api_key/api_secret in config or "
                            "DERIBIT_CLIENT_ID/DERIBIT_CLIENT_SECRET in .env (");
}

// ---------------------------------------------------------------------------------------------
// Key material

std::string BinanceCredential::sign(std::string_view message) const {
    return binance_signature(ed25519_key, api_secret, message);
}

tl::expected<Ed25519SigningKey, CredentialError> parse_pem_private_key(std::string_view pem) {
    auto key = ed25519_key_from_pem(pem);
    if (!key) return tl::unexpected(CredentialError::decryption(std::move(key.error())));
    return std::move(*key);
}

BinanceCredential binance_signer_from_secret(std::string source, std::string api_key, std::string api_secret) {
    BinanceCredential c{std::move(source), std::move(api_key), std::move(api_secret), std::nullopt};
    if (looks_like_pem_private_key(c.api_secret)) {
        if (auto key = parse_pem_private_key(c.api_secret)) {
            c.ed25519_key = std::move(*key);
        } else {
            log::error("corvanite::credential", "binance: secret looks like PEM but Ed25519 parse failed; falling back to HMAC",
                       {{"e", key.error().message()}});
        }
    }
    return c;
}

std::string kucoin_sign_passphrase(const KucoinCredential& c) {
    std::string header = kucoin_passphrase(c.api_secret, c.passphrase, c.key_version);
    redact::remember(header);
    return header;
}

tl::expected<Ed25519SigningKey, CredentialError> orderly_key_from_secret(const OrderlyCredential& c) {
    auto key = orderly_key_from_secret_text(c.secret);
    if (!key) return tl::unexpected(CredentialError::decryption(std::move(key.error())));
    return std::move(*key);
}

tl::expected<std::string, CredentialError> orderly_public_key(const OrderlyCredential& c) {
    return orderly_key_from_secret(c).map([](const Ed25519SigningKey& k) { return orderly_public_key_text(k); });
}

tl::expected<std::string, CredentialError> orderly_sign(const OrderlyCredential& c, std::string_view message) {
    return orderly_key_from_secret(c).map(
        [&](const Ed25519SigningKey& k) { return orderly_signature(k, message); });
}

}  // namespace corvanite::credential
