// The HMAC below runs on OpenSSL's plain SHA-256 calls, which OpenSSL 3 marks deprecated.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "exchange_lib/api/binance/sign.hpp"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <array>
#include <cstdint>
#include <optional>

#include "exchange_lib/primitives/encoding.hpp"
#include "exchange_lib/primitives/keys.hpp"

namespace corvanite::binance {

namespace {

constexpr char kHexUpper[] = "0123456789ABCDEF";
constexpr char kHexLower[] = "0123456789abcdef";

constexpr bool unreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// HMAC-SHA256 keyed once: the hash states after the inner and the outer key block. Each
// signature starts from copies of them, so one key serves any number of threads at once with
// no lock and no allocation.
class HmacSha256 {
public:
    explicit HmacSha256(std::string_view key) {
        std::array<unsigned char, SHA256_CBLOCK> block{};
        if (key.size() > block.size()) {
            SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), block.data());
        } else {
            key.copy(reinterpret_cast<char*>(block.data()), key.size());
        }
        std::array<unsigned char, SHA256_CBLOCK> pad{};
        for (std::size_t i = 0; i < pad.size(); ++i) pad[i] = block[i] ^ 0x36;
        SHA256_Init(&inner_);
        SHA256_Update(&inner_, pad.data(), pad.size());
        for (std::size_t i = 0; i < pad.size(); ++i) pad[i] = block[i] ^ 0x5c;
        SHA256_Init(&outer_);
        SHA256_Update(&outer_, pad.data(), pad.size());
        OPENSSL_cleanse(block.data(), block.size());
        OPENSSL_cleanse(pad.data(), pad.size());
    }
    HmacSha256(const HmacSha256&) = delete;
    HmacSha256& operator=(const HmacSha256&) = delete;
    ~HmacSha256() {
        OPENSSL_cleanse(&inner_, sizeof inner_);
        OPENSSL_cleanse(&outer_, sizeof outer_);
    }

    void sign(std::string_view message, unsigned char* mac) const {
        SHA256_CTX ctx = inner_;
        SHA256_Update(&ctx, message.data(), message.size());
        SHA256_Final(mac, &ctx);
        ctx = outer_;
        SHA256_Update(&ctx, mac, SHA256_DIGEST_LENGTH);
        SHA256_Final(mac, &ctx);
        OPENSSL_cleanse(&ctx, sizeof ctx);
    }

private:
    SHA256_CTX inner_;
    SHA256_CTX outer_;
};

}  // namespace

struct Signer::Impl {
    std::string api_key;
    std::optional<credential::Ed25519SigningKey> ed25519;
    std::optional<HmacSha256> hmac;

    // Writes the signature text into `out` (kMaxSignatureSize bytes); returns its length.
    std::size_t sign_into(std::string_view message, char* out) const {
        if (ed25519) {
            const auto sig = ed25519->sign(message);
            const std::string b64 = encoding::base64_encode(sig);
            b64.copy(out, b64.size());
            return b64.size();
        }
        std::array<unsigned char, SHA256_DIGEST_LENGTH> mac{};
        hmac->sign(message, mac.data());
        for (std::size_t i = 0; i < mac.size(); ++i) {
            out[2 * i] = kHexLower[mac[i] >> 4];
            out[2 * i + 1] = kHexLower[mac[i] & 0x0f];
        }
        return 2 * mac.size();
    }
};

Signer::Signer(const credential::BinanceCredential& credential) : impl_(std::make_shared<Impl>()) {
    impl_->api_key = credential.api_key;
    if (credential.ed25519_key) {
        impl_->ed25519 = credential.ed25519_key;
    } else {
        impl_->hmac.emplace(credential.api_secret);
    }
}

const std::string& Signer::api_key() const { return impl_->api_key; }

bool Signer::is_ed25519() const { return impl_->ed25519.has_value(); }

std::string Signer::sign(std::string_view message) const {
    char buf[kMaxSignatureSize];
    return std::string(buf, impl_->sign_into(message, buf));
}

std::size_t Signer::sign_into(std::string_view message, char* out) const { return impl_->sign_into(message, out); }

void Signer::sign_query(std::string& query) const { append_signature(query, 0); }

void Signer::append_signature(std::string& buffer, std::size_t query_start) const {
    char buf[kMaxSignatureSize];
    const std::size_t n = impl_->sign_into(std::string_view(buffer).substr(query_start), buf);
    std::string& query = buffer;
    query.append("&signature=");
    for (std::size_t i = 0; i < n; ++i) {
        const char c = buf[i];
        switch (c) {
            case '+': query.append("%2B"); break;
            case '/': query.append("%2F"); break;
            case '=': query.append("%3D"); break;
            default: query.push_back(c); break;
        }
    }
}

void append_percent_encoded(std::string& out, std::string_view text) {
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (unreserved(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHexUpper[c >> 4]);
            out.push_back(kHexUpper[c & 0x0f]);
        }
    }
}

void append_query(std::string& out, const Params& params) {
    bool first = true;
    for (const auto& p : params) {
        if (!first) out.push_back('&');
        first = false;
        out.append(p.key);
        out.push_back('=');
        append_percent_encoded(out, p.value);
    }
}

std::string build_query(const Params& params) {
    std::string out;
    out.reserve(256);
    append_query(out, params);
    return out;
}

void sign_query(std::string& query, const Signer& signer) { signer.sign_query(query); }

}  // namespace corvanite::binance
