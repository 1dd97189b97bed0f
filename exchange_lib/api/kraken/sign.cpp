#include "exchange_lib/api/kraken/sign.hpp"

#include <algorithm>
#include <atomic>
#include <utility>

#include <openssl/crypto.h>

#include "exchange_lib/primitives/encoding.hpp"
#include "exchange_lib/utils/clock.hpp"

namespace corvanite::kraken {

namespace {

std::atomic<std::int64_t> g_futures_nonce{0};
std::atomic<std::uint64_t> g_spot_nonce{0};

}  // namespace

tl::expected<SigningKey, std::string> SigningKey::create(std::string api_key, std::string_view api_secret,
                                                         std::string_view field) {
    auto decoded = encoding::base64_decode(api_secret);
    if (!decoded) return tl::unexpected(std::string(field) + ": not valid Base64");
    if (decoded->empty()) return tl::unexpected(std::string(field) + ": empty");
    credential::HmacSigner hmac(credential::HmacAlgorithm::Sha512,
                                credential::Bytes(decoded->data(), decoded->size()));
    // The decoded secret is not kept beyond the keyed signer.
    std::fill(decoded->begin(), decoded->end(), std::uint8_t{0});
    return SigningKey(std::move(api_key), std::move(hmac));
}

Signature SigningKey::sign_parts(std::initializer_list<credential::Bytes> parts) const {
    std::uint8_t mac[64];
    const std::size_t n = hmac_->sign_parts_into(parts, mac);
    Signature out;
    encoding::base64_encode_to({mac, n}, out.text_.data());
    OPENSSL_cleanse(mac, sizeof mac);
    return out;
}

namespace {

credential::Bytes digest_bytes(const credential::Sha256Digest& d) { return {d.data(), d.size()}; }

}  // namespace

Signature sign_text(const SigningKey& key, std::string_view message) {
    const auto digest = credential::sha256_parts({credential::as_bytes(message)});
    return key.sign_parts({digest_bytes(digest)});
}

Signature authent_text(const SigningKey& key, std::string_view post_data, std::string_view nonce,
                       std::string_view path) {
    const auto digest = credential::sha256_parts(
        {credential::as_bytes(post_data), credential::as_bytes(nonce), credential::as_bytes(path)});
    return key.sign_parts({digest_bytes(digest)});
}

Signature spot_sign_text(const SigningKey& key, std::string_view path, std::string_view nonce,
                         std::string_view post_data) {
    const auto digest = credential::sha256_parts({credential::as_bytes(nonce), credential::as_bytes(post_data)});
    return key.sign_parts({credential::as_bytes(path), digest_bytes(digest)});
}

std::string sign(const SigningKey& key, std::string_view message) {
    return std::string(sign_text(key, message).view());
}

std::string authent(const SigningKey& key, std::string_view post_data, std::string_view nonce,
                    std::string_view path) {
    return std::string(authent_text(key, post_data, nonce, path).view());
}

std::string spot_sign(const SigningKey& key, std::string_view path, std::string_view nonce,
                      std::string_view post_data) {
    return std::string(spot_sign_text(key, path, nonce, post_data).view());
}

std::int64_t next_nonce() {
    const std::int64_t now = utils::now_us();
    std::int64_t last = g_futures_nonce.load(std::memory_order_relaxed);
    while (true) {
        const std::int64_t next = nonce_after(last, now);
        if (g_futures_nonce.compare_exchange_weak(last, next, std::memory_order_acq_rel)) return next;
    }
}

std::uint64_t spot_next_nonce() {
    const std::int64_t now_signed = utils::now_us();
    const std::uint64_t now = now_signed > 0 ? static_cast<std::uint64_t>(now_signed) : 0;
    std::uint64_t last = g_spot_nonce.load(std::memory_order_relaxed);
    while (true) {
        const std::uint64_t next = now > last ? now : last + 1;
        if (g_spot_nonce.compare_exchange_weak(last, next, std::memory_order_acq_rel)) return next;
    }
}

std::int64_t last_nonce() { return g_futures_nonce.load(std::memory_order_acquire); }
std::uint64_t spot_last_nonce() { return g_spot_nonce.load(std::memory_order_acquire); }

}  // namespace corvanite::kraken
