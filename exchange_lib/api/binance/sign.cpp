#include "exchange_lib/api/binance/sign.hpp"

#include <array>
#include <cstdint>
#include <optional>

#include "exchange_lib/api/query.hpp"
#include "exchange_lib/primitives/encoding.hpp"
#include "exchange_lib/primitives/keys.hpp"

namespace corvanite::binance {

namespace {

constexpr char kHexLower[] = "0123456789abcdef";

}  // namespace

struct Signer::Impl {
    std::string api_key;
    std::optional<credential::Ed25519SigningKey> ed25519;
    std::optional<credential::HmacSigner> hmac;

    // Writes the signature text into `out` (kMaxSignatureSize bytes); returns its length.
    std::size_t sign_into(std::string_view message, char* out) const {
        if (ed25519) {
            const auto sig = ed25519->sign(message);
            const std::string b64 = encoding::base64_encode(sig);
            b64.copy(out, b64.size());
            return b64.size();
        }
        std::array<std::uint8_t, 32> mac{};
        hmac->sign_into(credential::as_bytes(message), mac.data());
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
        impl_->hmac.emplace(credential::HmacAlgorithm::Sha256, credential.api_secret);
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

void append_percent_encoded(std::string& out, std::string_view text) { api::append_query_escaped(out, text); }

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
