#include "exchange_lib/api/kraken/sign.hpp"

#include <algorithm>
#include <atomic>
#include <utility>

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

std::string sign(const SigningKey& key, std::string_view message) {
    const auto digest = credential::sha256(credential::as_bytes(message));
    return key.sign_base64(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::string authent(const SigningKey& key, std::string_view post_data, std::string_view nonce,
                    std::string_view path) {
    std::string message;
    message.reserve(post_data.size() + nonce.size() + path.size());
    message.append(post_data).append(nonce).append(path);
    return sign(key, message);
}

std::string spot_sign(const SigningKey& key, std::string_view path, std::string_view nonce,
                      std::string_view post_data) {
    std::string inner;
    inner.reserve(nonce.size() + post_data.size());
    inner.append(nonce).append(post_data);
    const auto digest = credential::sha256(credential::as_bytes(inner));
    std::string message;
    message.reserve(path.size() + digest.size());
    message.append(path).append(reinterpret_cast<const char*>(digest.data()), digest.size());
    return key.sign_base64(message);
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
