#include "exchange_lib/primitives/keys.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <sodium.h>

#include <cstring>
#include <stdexcept>

#include "exchange_lib/primitives/debug_text.hpp"
#include "exchange_lib/primitives/encoding.hpp"
#include "exchange_lib/utils/text.hpp"
#include "exchange_lib/utils/unicode.hpp"

namespace corvanite::credential {

namespace {

void ensure_sodium() {
    static const bool ready = [] {
        if (sodium_init() < 0) throw std::runtime_error("libsodium failed to initialise");
        return true;
    }();
    (void)ready;
}

// Wipes a buffer that held key material before it is released.
struct Wipe {
    void* p;
    std::size_t n;
    ~Wipe() {
        if (n > 0) OPENSSL_cleanse(p, n);
    }
};

// The first OpenSSL error of the queue as text (the queue is emptied).
std::string openssl_reason(std::string_view fallback) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return std::string(fallback);
    const char* reason = ERR_reason_error_string(code);
    return reason != nullptr ? std::string(reason) : std::string(fallback);
}

void remove_all(std::string& s, std::string_view needle) {
    std::size_t pos = 0;
    while ((pos = s.find(needle, pos)) != std::string::npos) s.erase(pos, needle.size());
}

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool all_hex_digits(std::string_view s) {
    for (char c : s) {
        if (!is_hex_digit(c)) return false;
    }
    return true;
}

constexpr std::string_view kPemBegin = "-----BEGIN PRIVATE KEY-----";
constexpr std::string_view kPemEnd = "-----END PRIVATE KEY-----";
constexpr std::string_view kOrderlyPrefix = "ed25519:";

std::string_view strip_orderly_prefix(std::string_view s) {
    if (s.size() > 7 && s.starts_with(kOrderlyPrefix)) s.remove_prefix(kOrderlyPrefix.size());
    return s;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Ed25519

Ed25519SigningKey Ed25519SigningKey::from_seed(const std::array<std::uint8_t, kSeedSize>& seed) {
    ensure_sodium();
    Ed25519SigningKey key;
    std::uint8_t pk[crypto_sign_PUBLICKEYBYTES];
    crypto_sign_seed_keypair(pk, key.sk_.data(), seed.data());
    return key;
}

Ed25519SigningKey::~Ed25519SigningKey() { sodium_memzero(sk_.data(), sk_.size()); }

Ed25519SigningKey::Signature Ed25519SigningKey::sign(Bytes message) const {
    Signature sig;
    crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), sk_.data());
    return sig;
}

Ed25519SigningKey::PublicKey Ed25519SigningKey::public_key() const {
    PublicKey pk;
    std::memcpy(pk.data(), sk_.data() + kSeedSize, kPublicKeySize);
    return pk;
}

bool operator==(const Ed25519SigningKey& a, const Ed25519SigningKey& b) {
    return sodium_memcmp(a.sk_.data(), b.sk_.data(), a.sk_.size()) == 0;
}

bool looks_like_pem_private_key(std::string_view text) {
    return text.find("BEGIN PRIVATE KEY") != std::string_view::npos;
}

tl::expected<Ed25519SigningKey, std::string> ed25519_key_from_pem(std::string_view pem) {
    std::string body(pem);
    Wipe wipe_body{body.data(), body.size()};
    remove_all(body, kPemBegin);
    remove_all(body, kPemEnd);

    std::string joined;
    joined.reserve(body.size());
    Wipe wipe_joined{joined.data(), joined.capacity()};
    for (std::size_t i = 0; i < body.size();) {
        const std::size_t n = utils::space_length_at(body, i);
        if (n > 0) {
            i += n;
        } else {
            joined.push_back(body[i]);
            ++i;
        }
    }

    auto der = encoding::base64_decode(joined);
    if (!der) return tl::unexpected("pem base64: " + der.error());
    Wipe wipe_der{der->data(), der->size()};

    const unsigned char* p = der->data();
    PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der->size()));
    if (info == nullptr) return tl::unexpected("ed25519 parse: not a PKCS#8 private key (" + openssl_reason("bad DER") + ")");
    const bool trailing = p != der->data() + der->size();
    EVP_PKEY* pkey = trailing ? nullptr : EVP_PKCS82PKEY(info);
    PKCS8_PRIV_KEY_INFO_free(info);
    if (trailing) return tl::unexpected(std::string("ed25519 parse: trailing bytes after the PKCS#8 document"));
    if (pkey == nullptr) return tl::unexpected("ed25519 parse: unreadable private key (" + openssl_reason("unknown") + ")");

    std::string error;
    std::array<std::uint8_t, Ed25519SigningKey::kSeedSize> seed{};
    Wipe wipe_seed{seed.data(), seed.size()};
    if (EVP_PKEY_get_base_id(pkey) != EVP_PKEY_ED25519) {
        const char* type = EVP_PKEY_get0_type_name(pkey);
        error = std::string("ed25519 parse: key algorithm is ") + (type != nullptr ? type : "not Ed25519");
    } else {
        std::size_t len = seed.size();
        if (EVP_PKEY_get_raw_private_key(pkey, seed.data(), &len) != 1 || len != seed.size()) {
            error = "ed25519 parse: cannot read the private key (" + openssl_reason("bad length") + ")";
        }
    }
    EVP_PKEY_free(pkey);
    ERR_clear_error();
    if (!error.empty()) return tl::unexpected(std::move(error));
    return Ed25519SigningKey::from_seed(seed);
}

// ---------------------------------------------------------------------------------------------
// Hashes and HMAC

Sha256Digest sha256(Bytes data) {
    Sha256Digest out;
    EVP_Digest(data.data(), data.size(), out.data(), nullptr, EVP_sha256(), nullptr);
    return out;
}

Sha512Digest sha512(Bytes data) {
    Sha512Digest out;
    EVP_Digest(data.data(), data.size(), out.data(), nullptr, EVP_sha512(), nullptr);
    return out;
}

namespace {

// An empty key is a valid HMAC key; OpenSSL wants a non-null pointer for it.
const std::uint8_t* key_ptr(Bytes key) {
    static const std::uint8_t kEmpty = 0;
    return key.empty() ? &kEmpty : key.data();
}

}  // namespace

Sha256Digest hmac_sha256(Bytes key, Bytes message) {
    Sha256Digest out;
    unsigned int len = 0;
    HMAC(EVP_sha256(), key_ptr(key), static_cast<int>(key.size()), message.data(), message.size(), out.data(), &len);
    return out;
}

Sha512Digest hmac_sha512(Bytes key, Bytes message) {
    Sha512Digest out;
    unsigned int len = 0;
    HMAC(EVP_sha512(), key_ptr(key), static_cast<int>(key.size()), message.data(), message.size(), out.data(), &len);
    return out;
}

// The hash states after the inner and the outer key block, computed once. Each signature
// starts from copies of them: no key schedule, no allocation and no shared mutable state, so
// one signer serves any number of threads at once.
struct HmacSigner::Impl {
    HmacAlgorithm algorithm;
    SHA256_CTX inner256, outer256;
    SHA512_CTX inner512, outer512;

    ~Impl() {
        OPENSSL_cleanse(&inner256, sizeof inner256);
        OPENSSL_cleanse(&outer256, sizeof outer256);
        OPENSSL_cleanse(&inner512, sizeof inner512);
        OPENSSL_cleanse(&outer512, sizeof outer512);
    }
};

namespace {

// Keys the two states of one hash: its key block (the key, or its hash when longer than a
// block) XOR the inner and the outer pad.
template <std::size_t Block, class Ctx, class Init, class Update, class Digest>
void prepare_hmac(Bytes key, Ctx& inner, Ctx& outer, Init init, Update update, Digest digest) {
    std::uint8_t block[Block] = {};
    if (key.size() > Block) {
        digest(key.data(), key.size(), block);
    } else if (!key.empty()) {
        std::memcpy(block, key.data(), key.size());
    }
    std::uint8_t pad[Block];
    for (std::size_t i = 0; i < Block; ++i) pad[i] = block[i] ^ 0x36;
    init(&inner);
    update(&inner, pad, Block);
    for (std::size_t i = 0; i < Block; ++i) pad[i] = block[i] ^ 0x5c;
    init(&outer);
    update(&outer, pad, Block);
    OPENSSL_cleanse(block, Block);
    OPENSSL_cleanse(pad, Block);
}

template <std::size_t Size, class Ctx, class Update, class Final>
void finish_hmac(const Ctx& inner, const Ctx& outer, std::initializer_list<Bytes> parts, std::uint8_t* out,
                 Update update, Final final) {
    Ctx ctx = inner;
    for (Bytes part : parts) update(&ctx, part.data(), part.size());
    final(out, &ctx);
    ctx = outer;
    update(&ctx, out, Size);
    final(out, &ctx);
    OPENSSL_cleanse(&ctx, sizeof ctx);
}

}  // namespace

// The prepared HMAC runs on OpenSSL's plain SHA-2 calls, which OpenSSL 3 marks deprecated. A
// pragma rather than OPENSSL_SUPPRESS_DEPRECATED: OpenSSL's headers may already have been read
// when this file is compiled in one unit with others.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
HmacSigner::HmacSigner(HmacAlgorithm algorithm, Bytes key) : impl_(std::make_unique<Impl>()) {
    impl_->algorithm = algorithm;
    if (algorithm == HmacAlgorithm::Sha256) {
        prepare_hmac<SHA256_CBLOCK>(key, impl_->inner256, impl_->outer256, SHA256_Init, SHA256_Update, SHA256);
    } else {
        prepare_hmac<SHA512_CBLOCK>(key, impl_->inner512, impl_->outer512, SHA512_Init, SHA512_Update, SHA512);
    }
}

HmacSigner::HmacSigner(const HmacSigner& other) : impl_(std::make_unique<Impl>(*other.impl_)) {}

HmacSigner& HmacSigner::operator=(const HmacSigner& other) {
    if (this != &other) *this = HmacSigner(other);
    return *this;
}

HmacSigner::HmacSigner(HmacSigner&&) noexcept = default;
HmacSigner& HmacSigner::operator=(HmacSigner&&) noexcept = default;
HmacSigner::~HmacSigner() = default;

HmacAlgorithm HmacSigner::algorithm() const { return impl_->algorithm; }

std::size_t HmacSigner::mac_size() const { return impl_->algorithm == HmacAlgorithm::Sha256 ? 32 : 64; }

std::size_t HmacSigner::sign_into(Bytes message, std::uint8_t* out) const { return sign_parts_into({message}, out); }

std::size_t HmacSigner::sign_parts_into(std::initializer_list<Bytes> parts, std::uint8_t* out) const {
    if (impl_->algorithm == HmacAlgorithm::Sha256) {
        finish_hmac<SHA256_DIGEST_LENGTH>(impl_->inner256, impl_->outer256, parts, out, SHA256_Update, SHA256_Final);
        return SHA256_DIGEST_LENGTH;
    }
    finish_hmac<SHA512_DIGEST_LENGTH>(impl_->inner512, impl_->outer512, parts, out, SHA512_Update, SHA512_Final);
    return SHA512_DIGEST_LENGTH;
}

// The plain SHA-256 calls: EVP_Digest would allocate and free a digest context on every call.
Sha256Digest sha256_parts(std::initializer_list<Bytes> parts) {
    Sha256Digest out;
    SHA256_CTX ctx;
    SHA256_Init(&ctx);
    for (Bytes part : parts) SHA256_Update(&ctx, part.data(), part.size());
    SHA256_Final(out.data(), &ctx);
    return out;
}
#pragma GCC diagnostic pop

Sha256Digest HmacSigner::sign256(std::string_view message) const {
    if (impl_->algorithm != HmacAlgorithm::Sha256) throw std::logic_error("sign256 on an HMAC-SHA512 signer");
    Sha256Digest out;
    sign_into(as_bytes(message), out.data());
    return out;
}

Sha512Digest HmacSigner::sign512(std::string_view message) const {
    if (impl_->algorithm != HmacAlgorithm::Sha512) throw std::logic_error("sign512 on an HMAC-SHA256 signer");
    Sha512Digest out;
    sign_into(as_bytes(message), out.data());
    return out;
}

std::string HmacSigner::sign_hex(std::string_view message) const {
    std::uint8_t mac[64];
    const std::size_t n = sign_into(as_bytes(message), mac);
    return encoding::hex_encode({mac, n});
}

std::string HmacSigner::sign_base64(std::string_view message) const {
    std::uint8_t mac[64];
    const std::size_t n = sign_into(as_bytes(message), mac);
    return encoding::base64_encode({mac, n});
}

// ---------------------------------------------------------------------------------------------
// Venue key rules

std::string binance_signature(const std::optional<Ed25519SigningKey>& key, std::string_view api_secret,
                              std::string_view message) {
    if (key) {
        const auto sig = key->sign(message);
        return encoding::base64_encode(sig);
    }
    return encoding::hex_encode(hmac_sha256(api_secret, message));
}

std::string kucoin_passphrase(std::string_view api_secret, std::string_view passphrase,
                              std::string_view key_version) {
    if (key_version == "1") return std::string(passphrase);
    return encoding::base64_encode(hmac_sha256(api_secret, passphrase));
}

tl::expected<Ed25519SigningKey, std::string> orderly_key_from_secret_text(std::string_view secret) {
    auto decoded = encoding::base58_decode(strip_orderly_prefix(secret));
    if (!decoded) return tl::unexpected("orderly secret base58: " + decoded.error());
    Wipe wipe{decoded->data(), decoded->size()};
    if (decoded->size() != Ed25519SigningKey::kSeedSize) {
        return tl::unexpected("orderly secret must be 32 bytes, got " + std::to_string(decoded->size()));
    }
    std::array<std::uint8_t, Ed25519SigningKey::kSeedSize> seed;
    Wipe wipe_seed{seed.data(), seed.size()};
    std::memcpy(seed.data(), decoded->data(), seed.size());
    return Ed25519SigningKey::from_seed(seed);
}

std::string orderly_public_key_text(const Ed25519SigningKey& key) {
    const auto pk = key.public_key();
    return std::string(kOrderlyPrefix) + encoding::base58_encode(pk);
}

std::string orderly_signature(const Ed25519SigningKey& key, std::string_view message) {
    const auto sig = key.sign(message);
    return encoding::base64_encode_urlsafe_nopad(sig);
}

// ---------------------------------------------------------------------------------------------
// Errors

std::string OrderlyKeyError::message() const {
    switch (kind_) {
        case Kind::WalletKeyInSecretField:
            return "orderly secret looks like an EVM wallet private key (64 hex chars); it must be the Orderly "
                   "access key \xe2\x80\x94 the base58 ed25519 secret from your Orderly key pair";
        case Kind::SecretNotBase58:
            return "orderly secret is not valid base58: " + text_;
        case Kind::SecretLength:
            return "orderly secret must decode to 32 bytes, got " + std::to_string(count_);
        case Kind::AccountIdLength:
            return "account_id must be 32 bytes (64 hex chars), got " + std::to_string(count_);
        case Kind::AccountIdNotHex:
            return "account_id must be hex: " + text_;
        case Kind::WalletAddressLength:
            return "wallet address must be 20 bytes (40 hex chars), got " + std::to_string(count_);
        case Kind::WalletAddressNotHex:
            return "wallet address must be hex: " + text_;
        case Kind::EmptyBrokerId:
            return "orderly requires a broker_id (e.g. woofi_pro)";
    }
    return {};
}

std::string SignerError::message() const {
    return (kind_ == Kind::InvalidKey ? "invalid wallet private key: " : "ecdsa signing failed: ") + text_;
}

void debug_append(std::string& out, const Ed25519SigningKey& v) {
    const auto pk = v.public_key();
    primitives::DebugRecord(out, "Ed25519SigningKey").field("public_key", encoding::hex_encode(pk));
}

void debug_append(std::string& out, const HmacSigner& v) {
    out += v.algorithm() == HmacAlgorithm::Sha256 ? "HmacSigner { algorithm: Sha256, key: \"***\" }"
                                                  : "HmacSigner { algorithm: Sha512, key: \"***\" }";
}

void debug_append(std::string& out, const OrderlyKeyError& v) {
    using K = OrderlyKeyError::Kind;
    switch (v.kind()) {
        case K::WalletKeyInSecretField:
            out += "WalletKeyInSecretField";
            return;
        case K::SecretNotBase58:
            primitives::debug_append_tuple(out, "SecretNotBase58", v.text());
            return;
        case K::SecretLength:
            primitives::debug_append_tuple(out, "SecretLength", static_cast<unsigned long long>(v.count()));
            return;
        case K::AccountIdLength:
            primitives::debug_append_tuple(out, "AccountIdLength", static_cast<unsigned long long>(v.count()));
            return;
        case K::AccountIdNotHex:
            primitives::debug_append_tuple(out, "AccountIdNotHex", v.text());
            return;
        case K::WalletAddressLength:
            primitives::debug_append_tuple(out, "WalletAddressLength", static_cast<unsigned long long>(v.count()));
            return;
        case K::WalletAddressNotHex:
            primitives::debug_append_tuple(out, "WalletAddressNotHex", v.text());
            return;
        case K::EmptyBrokerId:
            out += "EmptyBrokerId";
            return;
    }
}

void debug_append(std::string& out, const SignerError& v) {
    primitives::debug_append_tuple(out, v.kind() == SignerError::Kind::InvalidKey ? "InvalidKey" : "Ecdsa", v.text());
}

std::string Ed25519SigningKey::debug_text() const { return primitives::debug_text(*this); }
std::string HmacSigner::debug_text() const { return primitives::debug_text(*this); }
std::string OrderlyKeyError::debug_text() const { return primitives::debug_text(*this); }
std::string SignerError::debug_text() const { return primitives::debug_text(*this); }

// ---------------------------------------------------------------------------------------------
// Orderly entry checks

tl::expected<std::string, OrderlyKeyError> validate_orderly_secret(std::string_view secret) {
    const std::string_view trimmed = utils::trim(strip_orderly_prefix(secret));

    std::string_view digits = trimmed;
    if (digits.starts_with("0x") || digits.starts_with("0X")) digits.remove_prefix(2);
    if (digits.size() == 64 && all_hex_digits(digits)) return tl::unexpected(OrderlyKeyError::wallet_key_in_secret_field());

    auto decoded = encoding::base58_decode(trimmed);
    if (!decoded) return tl::unexpected(OrderlyKeyError::secret_not_base58(decoded.error()));
    const std::size_t n = decoded->size();
    OPENSSL_cleanse(decoded->data(), n);
    if (n != Ed25519SigningKey::kSeedSize) return tl::unexpected(OrderlyKeyError::secret_length(n));
    return std::string(trimmed);
}

tl::expected<std::string, OrderlyKeyError> normalize_orderly_account_id(std::string_view account_id) {
    std::string_view digits = utils::trim(account_id);
    if (digits.starts_with("0x") || digits.starts_with("0X")) digits.remove_prefix(2);
    if (!all_hex_digits(digits)) return tl::unexpected(OrderlyKeyError::account_id_not_hex(std::string(account_id)));
    if (digits.size() != 64) return tl::unexpected(OrderlyKeyError::account_id_length(digits.size()));
    std::string out = "0x";
    for (char c : digits) out.push_back(c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c);
    return out;
}

}  // namespace corvanite::credential
