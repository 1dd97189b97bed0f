#include "exchange_lib/api/aster/sign.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

#include "exchange_lib/api/hyperliquid/sign.hpp"
#include "exchange_lib/primitives/evm.hpp"

namespace corvanite::aster {

std::string AsterSignError::message() const {
    switch (kind_) {
        case InvalidPrivateKey: return "invalid agent private key: " + text_;
        case SigningFailed: return "signing failed: " + text_;
    }
    return text_;
}

namespace sign {

namespace {

namespace hl = hyperliquid::sign;

constexpr std::string_view kDomainName = "AsterSignTransaction";
constexpr std::string_view kMessageType = "Message(string msg)";
constexpr std::string_view kApproveBuilderType =
    "ApproveBuilder(string Builder,string MaxFeeRate,string BuilderName,string AsterChain,string User,uint256 Nonce)";

Digest keccak(std::string_view s) { return credential::keccak256(s); }

void append(std::vector<std::uint8_t>& out, const Digest& d) { out.insert(out.end(), d.begin(), d.end()); }

Digest keccak_words(const std::vector<std::uint8_t>& buf) {
    return credential::keccak256(encoding::Bytes(buf.data(), buf.size()));
}

Digest domain(std::uint64_t chain_id) {
    // Every request is signed under one of the two networks' domains: those are hashed once.
    static const Digest mainnet = hl::eip712_domain_separator(kDomainName, "1", kMainnetChainId, {});
    static const Digest testnet = hl::eip712_domain_separator(kDomainName, "1", kTestnetChainId, {});
    if (chain_id == kMainnetChainId) return mainnet;
    if (chain_id == kTestnetChainId) return testnet;
    return hl::eip712_domain_separator(kDomainName, "1", chain_id, {});
}

AsterSignError sign_error(const hyperliquid::HyperliquidSignError& e) {
    const auto kind = e.kind() == hyperliquid::HyperliquidSignError::InvalidPrivateKey ? AsterSignError::InvalidPrivateKey
                                                                                        : AsterSignError::SigningFailed;
    return AsterSignError(kind, e.text());
}

std::string decimal(std::uint64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

}  // namespace

Digest message_digest(std::string_view msg, std::uint64_t chain_id) {
    static const Digest type_hash = keccak(kMessageType);
    std::array<std::uint8_t, 64> words;
    const Digest msg_hash = keccak(msg);
    std::memcpy(words.data(), type_hash.data(), 32);
    std::memcpy(words.data() + 32, msg_hash.data(), 32);
    return hl::eip712_digest(domain(chain_id), credential::keccak256(encoding::Bytes(words.data(), words.size())));
}

SignResult<std::string> sign_digest(std::string_view private_key, const Digest& digest) {
    auto sig = hl::sign_digest(private_key, digest);
    if (!sig) return tl::unexpected(sign_error(sig.error()));
    return hyperliquid::rsv_text(*sig);
}

std::optional<std::string> recover(const Digest& digest, std::string_view signature) {
    if (signature.starts_with("0x")) signature.remove_prefix(2);
    if (signature.size() != 130) return std::nullopt;
    hyperliquid::HlSignature sig;
    sig.r = "0x" + std::string(signature.substr(0, 64));
    sig.s = "0x" + std::string(signature.substr(64, 64));
    unsigned v = 0;
    auto r = std::from_chars(signature.data() + 128, signature.data() + 130, v, 16);
    if (r.ec != std::errc() || r.ptr != signature.data() + 130) return std::nullopt;
    if (v < 27) v += 27;  // some wallets write the bare recovery id
    sig.v = static_cast<std::uint8_t>(v);
    return hl::recover_address(digest, sig);
}

SignResult<std::string> sign_request(const binance::Params& params, std::string_view user, std::string_view signer,
                                     std::uint64_t nonce, std::string_view private_key, bool testnet) {
    std::string query;
    query.reserve(256);
    binance::append_query(query, params);
    auto signed_query = sign_query(query, user, signer, nonce, private_key, testnet);
    if (!signed_query) return tl::unexpected(std::move(signed_query.error()));
    return query;
}

SignResult<void> sign_query(std::string& query, std::string_view user, std::string_view signer, std::uint64_t nonce,
                            std::string_view private_key, bool testnet) {
    // The signing part: names, user and signer (percent-encoded at worst), nonce, signature.
    query.reserve(query.size() + 64 + 3 * (user.size() + signer.size()) + 24 + 150);
    if (!query.empty()) query.push_back('&');
    query.append(testnet ? "asterChain=Testnet&user=" : "asterChain=Mainnet&user=");
    binance::append_percent_encoded(query, user);
    query.append("&signer=");
    binance::append_percent_encoded(query, signer);
    char digits[24];
    query.append("&nonce=").append(digits, std::to_chars(digits, digits + sizeof digits, nonce).ptr);
    auto sig = hl::sign_digest_compact(private_key, message_digest(query, testnet ? kTestnetChainId : kMainnetChainId));
    if (!sig) return tl::unexpected(sign_error(sig.error()));
    // "0x", r and s, then v as two hex digits: written in place, the text needs no copy.
    static constexpr char kHex[] = "0123456789abcdef";
    constexpr std::string_view kLead = "&signature=0x";
    const std::size_t at = query.size();
    query.resize(at + kLead.size() + 2 * sig->rs.size() + 2);
    char* out = std::copy(kLead.begin(), kLead.end(), query.data() + at);
    for (const std::uint8_t b : sig->rs) {
        *out++ = kHex[b >> 4];
        *out++ = kHex[b & 15];
    }
    out[0] = kHex[sig->v >> 4];
    out[1] = kHex[sig->v & 15];
    return {};
}

Digest approve_builder_digest(const ApproveBuilder& a) {
    std::vector<std::uint8_t> buf;
    buf.reserve(7 * 32);
    append(buf, keccak(kApproveBuilderType));
    append(buf, keccak(a.builder));
    append(buf, keccak(a.max_fee_rate));
    append(buf, keccak(a.builder_name));
    append(buf, keccak(a.aster_chain));
    append(buf, keccak(a.user));
    std::array<std::uint8_t, 32> word{};
    for (int i = 0; i < 8; ++i) word[31 - i] = static_cast<std::uint8_t>(a.nonce >> (8 * i));
    buf.insert(buf.end(), word.begin(), word.end());
    return hl::eip712_digest(domain(a.signature_chain_id), keccak_words(buf));
}

SignResult<std::string> sign_approve_builder(std::string_view main_private_key, const ApproveBuilder& a) {
    auto sig = sign_digest(main_private_key, approve_builder_digest(a));
    if (!sig) return tl::unexpected(std::move(sig.error()));
    binance::Params params{{"builder", a.builder},
                           {"builderName", a.builder_name},
                           {"maxFeeRate", a.max_fee_rate},
                           {"signatureChainId", decimal(a.signature_chain_id)},
                           {"asterChain", a.aster_chain},
                           {"user", a.user},
                           {"nonce", decimal(a.nonce)},
                           {"signature", *sig}};
    return binance::build_query(params);
}

}  // namespace sign
}  // namespace corvanite::aster
