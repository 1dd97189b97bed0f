#include "exchange_lib/api/orderly/account.hpp"

#include <algorithm>
#include <vector>

#include "exchange_lib/api/hyperliquid/sign.hpp"
#include "exchange_lib/primitives/encoding.hpp"
#include "exchange_lib/primitives/evm.hpp"

namespace corvanite::orderly {

namespace account {

std::string config_entry_name(std::string_view broker_id) { return "orderly-" + std::string(broker_id); }

tl::expected<std::string, credential::OrderlyKeyError> account_id(std::string_view wallet_address,
                                                                  std::string_view broker_id) {
    return credential::orderly_account_id(wallet_address, broker_id);
}

KeyTexts public_key_string(const std::array<std::uint8_t, 32>& seed) {
    const auto key = credential::Ed25519SigningKey::from_seed(seed);
    const auto pub = key.public_key();
    return KeyTexts{encoding::base58_encode(encoding::Bytes(seed.data(), seed.size())),
                    "ed25519:" + encoding::base58_encode(encoding::Bytes(pub.data(), pub.size()))};
}

}  // namespace account

namespace onboarding {

namespace {

constexpr std::string_view kRegistrationType =
    "Registration(string brokerId,uint256 chainId,uint64 timestamp,uint256 registrationNonce)";
constexpr std::string_view kAddOrderlyKeyType =
    "AddOrderlyKey(string brokerId,uint256 chainId,string orderlyKey,string scope,uint64 timestamp,uint64 "
    "expiration)";

using Bytes = std::vector<std::uint8_t>;

void append(Bytes& out, const Digest& d) { out.insert(out.end(), d.begin(), d.end()); }
void append_text_hash(Bytes& out, std::string_view s) { append(out, credential::keccak256(s)); }
void append_word(Bytes& out, Uint128 v) {
    std::array<std::uint8_t, 32> word{};
    for (int i = 31; i >= 16; --i) {
        word[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v & 0xff);
        v >>= 8;
    }
    out.insert(out.end(), word.begin(), word.end());
}

Digest domain(std::uint64_t chain_id) {
    hyperliquid::Address contract{};
    const auto raw = encoding::hex_decode(kVerifyingContract.substr(2));
    std::copy(raw->begin(), raw->end(), contract.begin());
    return hyperliquid::sign::eip712_domain_separator("Orderly", "1", chain_id, contract);
}

Digest finish(std::uint64_t chain_id, const Bytes& encoded) {
    const Digest struct_hash = credential::keccak256(encoding::Bytes(encoded.data(), encoded.size()));
    return hyperliquid::sign::eip712_digest(domain(chain_id), struct_hash);
}

tl::expected<std::string, credential::SignerError> sign(std::string_view private_key, const Digest& digest) {
    auto sig = hyperliquid::sign::sign_digest(private_key, digest);
    if (!sig) {
        if (sig.error().kind() == hyperliquid::HyperliquidSignError::SigningFailed)
            return tl::unexpected(credential::SignerError::ecdsa(sig.error().text()));
        return tl::unexpected(credential::SignerError::invalid_key(sig.error().text()));
    }
    return hyperliquid::rsv_text(*sig);
}

}  // namespace

std::string uint128_text(Uint128 v) {
    if (v == 0) return "0";
    std::string out;
    while (v != 0) {
        out.push_back(static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    }
    std::reverse(out.begin(), out.end());
    return out;
}

Digest registration_digest(std::string_view broker_id, std::uint64_t chain_id, std::uint64_t timestamp_ms,
                           Uint128 registration_nonce) {
    Bytes buf;
    buf.reserve(160);
    append(buf, credential::keccak256(kRegistrationType));
    append_text_hash(buf, broker_id);
    append_word(buf, chain_id);
    append_word(buf, timestamp_ms);
    append_word(buf, registration_nonce);
    return finish(chain_id, buf);
}

Digest add_orderly_key_digest(std::string_view broker_id, std::uint64_t chain_id, std::string_view orderly_key,
                              std::string_view scope, std::uint64_t timestamp_ms, std::uint64_t expiration_ms) {
    Bytes buf;
    buf.reserve(224);
    append(buf, credential::keccak256(kAddOrderlyKeyType));
    append_text_hash(buf, broker_id);
    append_word(buf, chain_id);
    append_text_hash(buf, orderly_key);
    append_text_hash(buf, scope);
    append_word(buf, timestamp_ms);
    append_word(buf, expiration_ms);
    return finish(chain_id, buf);
}

tl::expected<std::string, credential::SignerError> registration_signature(std::string_view private_key,
                                                                          std::string_view broker_id,
                                                                          std::uint64_t chain_id,
                                                                          std::uint64_t timestamp_ms,
                                                                          Uint128 registration_nonce) {
    return sign(private_key, registration_digest(broker_id, chain_id, timestamp_ms, registration_nonce));
}

tl::expected<std::string, credential::SignerError> add_orderly_key_signature(
    std::string_view private_key, std::string_view broker_id, std::uint64_t chain_id, std::string_view orderly_key,
    std::string_view scope, std::uint64_t timestamp_ms, std::uint64_t expiration_ms) {
    return sign(private_key,
                add_orderly_key_digest(broker_id, chain_id, orderly_key, scope, timestamp_ms, expiration_ms));
}

}  // namespace onboarding
}  // namespace corvanite::orderly
