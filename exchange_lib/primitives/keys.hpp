#pragma once
// Signing keys and key material: Ed25519 keys (PEM / raw / Base58), HMAC signers, the key-text
// rules shared by several venues, and the errors of key handling.
//
// Layering: this header depends on no credential record. The credential module keeps
// `CredentialError` and the records; a Binance credential holds
// `std::optional<credential::Ed25519SigningKey>` and signs with `credential::binance_signature`.
// Functions here that can fail for a credential reason return the text that follows
// "decryption failed: " (the caller wraps it as the `Decryption` variant).
//
// No type here prints its secret (their diagnostic forms show only public parts), and key
// objects wipe their bytes when destroyed.
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace corvanite::credential {

using Bytes = std::span<const std::uint8_t>;

inline Bytes as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// ---------------------------------------------------------------------------------------------
// Ed25519

// A 32-byte Ed25519 secret with its derived public key. A plain value: copies are bytewise.
class Ed25519SigningKey {
public:
    static constexpr std::size_t kSeedSize = 32;
    static constexpr std::size_t kPublicKeySize = 32;
    static constexpr std::size_t kSignatureSize = 64;
    using Signature = std::array<std::uint8_t, kSignatureSize>;
    using PublicKey = std::array<std::uint8_t, kPublicKeySize>;

    // Derives the public key from the 32-byte secret.
    static Ed25519SigningKey from_seed(const std::array<std::uint8_t, kSeedSize>& seed);

    Ed25519SigningKey(const Ed25519SigningKey&) = default;
    Ed25519SigningKey& operator=(const Ed25519SigningKey&) = default;
    ~Ed25519SigningKey();

    Signature sign(Bytes message) const;
    Signature sign(std::string_view message) const { return sign(as_bytes(message)); }
    PublicKey public_key() const;
    std::string debug_text() const;  // public half only

    friend bool operator==(const Ed25519SigningKey& a, const Ed25519SigningKey& b);

private:
    Ed25519SigningKey() = default;
    std::array<std::uint8_t, 64> sk_{};  // seed || public key
};

// Parses an Ed25519 private key in PKCS#8 PEM armour. The boundaries may stand on their own
// lines, on one line with the body, or be joined by spaces: all whitespace is dropped.
// Error texts start with "pem base64: " or "ed25519 parse: " and never contain key material.
tl::expected<Ed25519SigningKey, std::string> ed25519_key_from_pem(std::string_view pem);

// True when the text holds the PEM begin label of a private key (anywhere).
bool looks_like_pem_private_key(std::string_view text);

// ---------------------------------------------------------------------------------------------
// Hashes and HMAC (OpenSSL)

using Sha256Digest = std::array<std::uint8_t, 32>;
using Sha512Digest = std::array<std::uint8_t, 64>;

Sha256Digest sha256(Bytes data);
Sha512Digest sha512(Bytes data);
// SHA-256 of the parts one after another, without joining them first; allocates nothing.
Sha256Digest sha256_parts(std::initializer_list<Bytes> parts);

// One-shot HMACs: set-up of the key on every call. Prefer `HmacSigner` on hot paths.
Sha256Digest hmac_sha256(Bytes key, Bytes message);
Sha512Digest hmac_sha512(Bytes key, Bytes message);
inline Sha256Digest hmac_sha256(std::string_view key, std::string_view message) {
    return hmac_sha256(as_bytes(key), as_bytes(message));
}
inline Sha512Digest hmac_sha512(std::string_view key, std::string_view message) {
    return hmac_sha512(as_bytes(key), as_bytes(message));
}

enum class HmacAlgorithm : std::uint8_t { Sha256, Sha512 };

// An HMAC keyed once and reused: the key schedule is computed at construction, each signature
// only hashes the message, with no lock and no allocation. Signing leaves the object as it was,
// so any number of threads may sign with one signer at once. A moved-from signer may only be
// assigned to or destroyed.
class HmacSigner {
public:
    HmacSigner(HmacAlgorithm algorithm, Bytes key);
    HmacSigner(HmacAlgorithm algorithm, std::string_view key) : HmacSigner(algorithm, as_bytes(key)) {}
    HmacSigner(const HmacSigner& other);
    HmacSigner& operator=(const HmacSigner& other);
    HmacSigner(HmacSigner&&) noexcept;
    HmacSigner& operator=(HmacSigner&&) noexcept;
    ~HmacSigner();

    HmacAlgorithm algorithm() const;
    std::size_t mac_size() const;  // 32 or 64

    // Writes mac_size() bytes to `out`; returns the count written.
    std::size_t sign_into(Bytes message, std::uint8_t* out) const;
    // The same over the parts one after another, as if joined.
    std::size_t sign_parts_into(std::initializer_list<Bytes> parts, std::uint8_t* out) const;
    Sha256Digest sign256(std::string_view message) const;  // algorithm must be Sha256
    Sha512Digest sign512(std::string_view message) const;  // algorithm must be Sha512
    // Lower-case hex / standard padded Base64 of the MAC.
    std::string sign_hex(std::string_view message) const;
    std::string sign_base64(std::string_view message) const;

    std::string debug_text() const;  // never the key

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// ---------------------------------------------------------------------------------------------
// Venue key rules that several parts share

// Binance: with an Ed25519 key, standard padded Base64 of its signature; otherwise lower-case
// hex of HMAC-SHA256 keyed with the secret's bytes.
std::string binance_signature(const std::optional<Ed25519SigningKey>& key, std::string_view api_secret,
                              std::string_view message);

// KuCoin passphrase header: the passphrase as it stands for key version "1" exactly, else
// standard padded Base64 of HMAC-SHA256(secret, passphrase).
std::string kucoin_passphrase(std::string_view api_secret, std::string_view passphrase,
                              std::string_view key_version);

// Orderly: the Ed25519 key from its Base58 secret, with an optional "ed25519:" prefix (no
// trimming). Error texts start "orderly secret base58: " or "orderly secret must be 32 bytes, got ".
tl::expected<Ed25519SigningKey, std::string> orderly_key_from_secret_text(std::string_view secret);
// "ed25519:" and the Base58 public key.
std::string orderly_public_key_text(const Ed25519SigningKey& key);
// URL-safe Base64 without padding of the signature.
std::string orderly_signature(const Ed25519SigningKey& key, std::string_view message);

// ---------------------------------------------------------------------------------------------
// Errors of key handling

// Refusal of an Orderly key or account text at credential entry (and of the account-id
// derivation's inputs).
class OrderlyKeyError {
public:
    enum class Kind : std::uint8_t {
        WalletKeyInSecretField = 0,
        SecretNotBase58 = 1,
        SecretLength = 2,
        AccountIdLength = 3,
        AccountIdNotHex = 4,
        WalletAddressLength = 5,
        WalletAddressNotHex = 6,
        EmptyBrokerId = 7,
    };

    static OrderlyKeyError wallet_key_in_secret_field() { return {Kind::WalletKeyInSecretField, {}, 0}; }
    static OrderlyKeyError secret_not_base58(std::string e) { return {Kind::SecretNotBase58, std::move(e), 0}; }
    static OrderlyKeyError secret_length(std::uint64_t n) { return {Kind::SecretLength, {}, n}; }
    static OrderlyKeyError account_id_length(std::uint64_t n) { return {Kind::AccountIdLength, {}, n}; }
    static OrderlyKeyError account_id_not_hex(std::string v) { return {Kind::AccountIdNotHex, std::move(v), 0}; }
    static OrderlyKeyError wallet_address_length(std::uint64_t n) { return {Kind::WalletAddressLength, {}, n}; }
    static OrderlyKeyError wallet_address_not_hex(std::string v) {
        return {Kind::WalletAddressNotHex, std::move(v), 0};
    }
    static OrderlyKeyError empty_broker_id() { return {Kind::EmptyBrokerId, {}, 0}; }

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }  // text variants
    std::uint64_t count() const { return count_; }     // count variants
    std::string message() const;
    std::string debug_text() const;

    friend bool operator==(const OrderlyKeyError&, const OrderlyKeyError&) = default;

private:
    OrderlyKeyError(Kind k, std::string t, std::uint64_t n) : kind_(k), text_(std::move(t)), count_(n) {}
    Kind kind_;
    std::string text_;
    std::uint64_t count_;
};

// Error of wallet private-key handling.
class SignerError {
public:
    enum class Kind : std::uint32_t { InvalidKey = 0, Ecdsa = 1 };
    static SignerError invalid_key(std::string t) { return {Kind::InvalidKey, std::move(t)}; }
    static SignerError ecdsa(std::string t) { return {Kind::Ecdsa, std::move(t)}; }

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    std::string message() const;  // "invalid wallet private key: ..." / "ecdsa signing failed: ..."
    std::string debug_text() const;

    friend bool operator==(const SignerError&, const SignerError&) = default;

private:
    SignerError(Kind k, std::string t) : kind_(k), text_(std::move(t)) {}
    Kind kind_;
    std::string text_;
};

// Diagnostic forms (see primitives/debug_text.hpp); keys show only their public part:
//   Ed25519SigningKey { public_key: "d75a…" }, HmacSigner { algorithm: Sha256, key: "***" },
//   SecretLength(31), AccountIdNotHex("0xzz"), EmptyBrokerId, InvalidKey("…").
void debug_append(std::string& out, const Ed25519SigningKey& v);
void debug_append(std::string& out, const HmacSigner& v);
void debug_append(std::string& out, const OrderlyKeyError& v);
void debug_append(std::string& out, const SignerError& v);

// Credential entry check of an Orderly secret: returns the trimmed secret without its
// "ed25519:" prefix, or why it is refused.
tl::expected<std::string, OrderlyKeyError> validate_orderly_secret(std::string_view secret);

// Credential entry check of an Orderly account id: "0x" and 64 lower-case hex digits.
tl::expected<std::string, OrderlyKeyError> normalize_orderly_account_id(std::string_view account_id);

}  // namespace corvanite::credential
