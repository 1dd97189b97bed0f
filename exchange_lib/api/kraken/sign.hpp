#pragma once
// Kraken signing: the futures Authent header (and the futures feed challenge) and the spot
// API-Sign header, both HMAC-SHA512 keyed with the Base64-decoded API secret, and the two
// process-wide nonce counters.
//
//     auto key = kraken::SigningKey::create(credential.api_key, credential.api_secret);  // at client build
//     kraken::Signature authent = kraken::authent_text(*key, query, nonce_text, "/api/v3/sendorder");
//     request.headers.push_back({"Authent", std::string(authent.view())});
//
// The secret is decoded once, when the key is made: a secret that is not Base64 (or decodes to
// nothing) is refused there, so no request is ever signed with an empty key. The key never
// prints its secret. The *_text forms hash their parts one after another and write the Base64
// into the returned array: signing allocates nothing.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "exchange_lib/primitives/keys.hpp"

namespace corvanite::kraken {

// The padded Base64 of a 64-byte MAC, held in place.
class Signature {
public:
    static constexpr std::size_t kSize = 88;
    std::string_view view() const { return {text_.data(), text_.size()}; }
    friend bool operator==(const Signature&, const Signature&) = default;

private:
    friend class SigningKey;
    std::array<char, kSize> text_{};
};

class SigningKey {
public:
    // Error "<field>: not valid Base64" (never the value) or "<field>: empty".
    static tl::expected<SigningKey, std::string> create(std::string api_key, std::string_view api_secret,
                                                        std::string_view field = "api_secret");

    const std::string& api_key() const { return api_key_; }
    // Standard padded Base64 of HMAC-SHA512 over `message`.
    std::string sign_base64(std::string_view message) const { return hmac_->sign_base64(message); }
    credential::Sha512Digest sign512(std::string_view message) const { return hmac_->sign512(message); }
    // Padded Base64 of HMAC-SHA512 over the parts one after another.
    Signature sign_parts(std::initializer_list<credential::Bytes> parts) const;

private:
    SigningKey(std::string api_key, credential::HmacSigner hmac)
        : api_key_(std::move(api_key)), hmac_(std::make_shared<const credential::HmacSigner>(std::move(hmac))) {}
    std::string api_key_;
    std::shared_ptr<const credential::HmacSigner> hmac_;
};

// Futures: Base64(HMAC-SHA512(key, SHA-256(message))).
Signature sign_text(const SigningKey& key, std::string_view message);
// Futures Authent over post data + nonce + path, hashed in place of a joined copy.
Signature authent_text(const SigningKey& key, std::string_view post_data, std::string_view nonce,
                       std::string_view path);
// Spot API-Sign over path + SHA-256(nonce + post data), the same way.
Signature spot_sign_text(const SigningKey& key, std::string_view path, std::string_view nonce,
                         std::string_view post_data);

// The same as strings, off the hot paths.
std::string sign(const SigningKey& key, std::string_view message);
// Futures Authent: sign over post data + nonce + endpoint path (the path without "/derivatives").
std::string authent(const SigningKey& key, std::string_view post_data, std::string_view nonce,
                    std::string_view path);

// Spot API-Sign: Base64(HMAC-SHA512(key, path + SHA-256(nonce + post data))).
std::string spot_sign(const SigningKey& key, std::string_view path, std::string_view nonce,
                      std::string_view post_data);

// Futures nonce in microseconds: now when ahead of the last one handed out, else last + 1.
std::int64_t next_nonce();
// The spot counter, independent of the futures one.
std::uint64_t spot_next_nonce();

// The pure rule behind both: `now` when greater than `last`, else `last` + 1.
inline std::int64_t nonce_after(std::int64_t last, std::int64_t now) { return now > last ? now : last + 1; }

// The last nonce each counter handed out (0 before the first): tests read it to see that a
// refused request drew none.
std::int64_t last_nonce();
std::uint64_t spot_last_nonce();

}  // namespace corvanite::kraken
