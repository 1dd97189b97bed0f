#include "exchange_lib/api/hyperliquid/sign.hpp"

#include <openssl/crypto.h>
#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include <cstring>

#include "exchange_lib/json_text/json_text.hpp"
#include "exchange_lib/primitives/encoding.hpp"
#include "exchange_lib/primitives/evm.hpp"

namespace corvanite::hyperliquid {

std::string HyperliquidSignError::message() const {
    switch (kind_) {
        case InvalidPrivateKey: return "invalid agent private key: " + text_;
        case InvalidAddress: return "invalid address: " + text_;
        case MsgpackEncode: return "msgpack encode failed: " + text_;
        case SigningFailed: return "signing failed: " + text_;
    }
    return text_;
}

void append_json(std::string& out, const HlSignature& sig) {
    out += "{\"r\":";
    json_text::append_string(out, sig.r);
    out += ",\"s\":";
    json_text::append_string(out, sig.s);
    out += ",\"v\":";
    out += std::to_string(static_cast<unsigned>(sig.v));
    out.push_back('}');
}

std::string rsv_text(const HlSignature& sig) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(132);
    out.append(sig.r).append(std::string_view(sig.s).substr(2));
    out.push_back(kHex[sig.v >> 4]);
    out.push_back(kHex[sig.v & 0xf]);
    return out;
}

namespace sign {

namespace {

constexpr std::string_view kDomainType =
    "EIP712Domain(string name,string version,uint256 chainId,address verifyingContract)";
constexpr std::string_view kAgentType = "Agent(string source,bytes32 connectionId)";
constexpr std::string_view kApproveBuilderFeeType =
    "HyperliquidTransaction:ApproveBuilderFee(string hyperliquidChain,string maxFeeRate,address builder,uint64 nonce)";
constexpr std::uint64_t kExchangeChainId = 1337;
constexpr std::uint64_t kSignTransactionChainId = 421614;

using Bytes = std::vector<std::uint8_t>;
using Secret = std::array<std::uint8_t, 32>;

const secp256k1_context* context() {
    static secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_SIGN | SECP256K1_CONTEXT_VERIFY);
    return ctx;
}

Digest keccak(const std::uint8_t* data, std::size_t n) { return credential::keccak256(encoding::Bytes(data, n)); }
Digest keccak(std::string_view s) { return credential::keccak256(s); }

void append(Bytes& out, const Digest& d) { out.insert(out.end(), d.begin(), d.end()); }
void append_be(Bytes& out, std::uint64_t v, std::size_t width) {
    for (std::size_t i = width; i-- > 0;) out.push_back(i >= 8 ? 0 : static_cast<std::uint8_t>(v >> (8 * i)));
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string_view strip_0x(std::string_view s) {
    if (s.size() >= 2 && s[0] == '0' && s[1] == 'x') s.remove_prefix(2);
    return s;
}

// Hex digits (either case) to bytes, or the decoder's reason.
tl::expected<Bytes, std::string> decode_hex(std::string_view digits) {
    if (digits.size() % 2 != 0) return tl::unexpected(std::string("Odd number of digits"));
    Bytes out(digits.size() / 2);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        const int v = hex_value(digits[i]);
        if (v < 0) {
            OPENSSL_cleanse(out.data(), out.size());
            // The digits are key material: the error names the position only, never the character.
            return tl::unexpected("Invalid character at position " + std::to_string(i));
        }
        out[i / 2] = static_cast<std::uint8_t>((out[i / 2] << 4) | v);
    }
    return out;
}

HyperliquidSignError key_error(std::string text) {
    return HyperliquidSignError(HyperliquidSignError::InvalidPrivateKey, std::move(text));
}

// 24 to 32 bytes, zero-padded in front, a valid secret. Decoded straight into the secret, so
// the key leaves no copy on the heap; the errors are decode_hex's.
SignResult<Secret> read_key(std::string_view private_key) {
    const std::string_view digits = strip_0x(private_key);
    if (digits.size() % 2 != 0) return tl::unexpected(key_error("Odd number of digits"));
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // The digits are key material: the error names the position only, never the character.
        if (hex_value(digits[i]) < 0) return tl::unexpected(key_error("Invalid character at position " + std::to_string(i)));
    }
    const std::size_t n = digits.size() / 2;
    Secret secret{};
    const bool size_ok = n >= 24 && n <= 32;
    if (size_ok) {
        std::uint8_t* out = secret.data() + (32 - n);
        for (std::size_t i = 0; i < n; ++i) {
            out[i] = static_cast<std::uint8_t>((hex_value(digits[2 * i]) << 4) | hex_value(digits[2 * i + 1]));
        }
    }
    if (!size_ok || secp256k1_ec_seckey_verify(context(), secret.data()) != 1) {
        OPENSSL_cleanse(secret.data(), secret.size());
        return tl::unexpected(key_error("signature error"));
    }
    return secret;
}

std::string address_text(const secp256k1_pubkey& pub) {
    std::array<std::uint8_t, 65> serialized{};
    std::size_t len = serialized.size();
    secp256k1_ec_pubkey_serialize(context(), serialized.data(), &len, &pub, SECP256K1_EC_UNCOMPRESSED);
    const Digest hash = keccak(serialized.data() + 1, 64);
    return "0x" + encoding::hex_encode(encoding::Bytes(hash.data() + 12, 20));
}

template <class Action>
SignResult<HlSignature> sign_l1(std::string_view private_key, const Action& action,
                                const std::optional<std::string>& vault_address, std::uint64_t nonce,
                                std::optional<std::uint64_t> expires_after, bool is_testnet) {
    Bytes packed;
    append_msgpack(packed, action);
    auto cid = connection_id(packed, vault_address, nonce, expires_after);
    if (!cid) return tl::unexpected(std::move(cid.error()));
    return sign_digest(private_key, l1_action_digest(is_testnet ? "b" : "a", *cid));
}

}  // namespace

Digest eip712_domain_separator(std::string_view name, std::string_view version, std::uint64_t chain_id,
                               const Address& verifying_contract) {
    Bytes buf;
    buf.reserve(160);
    append(buf, keccak(kDomainType));
    append(buf, keccak(name));
    append(buf, keccak(version));
    append_be(buf, chain_id, 32);
    buf.insert(buf.end(), 12, 0);
    buf.insert(buf.end(), verifying_contract.begin(), verifying_contract.end());
    return keccak(buf.data(), buf.size());
}

Digest eip712_digest(const Digest& domain_separator, const Digest& struct_hash) {
    std::array<std::uint8_t, 66> buf;
    buf[0] = 0x19;
    buf[1] = 0x01;
    std::memcpy(buf.data() + 2, domain_separator.data(), 32);
    std::memcpy(buf.data() + 34, struct_hash.data(), 32);
    return keccak(buf.data(), buf.size());
}

SignResult<Digest> connection_id(const std::vector<std::uint8_t>& packed_action,
                                 const std::optional<std::string>& vault_address, std::uint64_t nonce,
                                 std::optional<std::uint64_t> expires_after) {
    Bytes buf(packed_action);
    append_be(buf, nonce, 8);
    if (vault_address) {
        auto vault = parse_address(*vault_address);
        if (!vault) return tl::unexpected(std::move(vault.error()));
        buf.push_back(0x01);
        buf.insert(buf.end(), vault->begin(), vault->end());
    } else {
        buf.push_back(0x00);
    }
    if (expires_after) {
        buf.push_back(0x00);
        append_be(buf, *expires_after, 8);
    }
    return keccak(buf.data(), buf.size());
}

Digest l1_action_digest(std::string_view source, const Digest& connection_id) {
    // Hashes of constant texts, computed once: an order then costs three Keccak runs.
    static const Digest domain = eip712_domain_separator("Exchange", "1", kExchangeChainId, Address{});
    static const Digest agent_type = keccak(kAgentType);
    static const Digest mainnet_source = keccak(std::string_view("a"));
    static const Digest testnet_source = keccak(std::string_view("b"));
    std::array<std::uint8_t, 96> buf;
    std::memcpy(buf.data(), agent_type.data(), 32);
    const Digest source_hash = source == "a" ? mainnet_source : source == "b" ? testnet_source : keccak(source);
    std::memcpy(buf.data() + 32, source_hash.data(), 32);
    std::memcpy(buf.data() + 64, connection_id.data(), 32);
    return eip712_digest(domain, keccak(buf.data(), buf.size()));
}

SignResult<CompactSignature> sign_digest_compact(std::string_view private_key, const Digest& digest) {
    auto secret = read_key(private_key);
    if (!secret) return tl::unexpected(std::move(secret.error()));
    secp256k1_ecdsa_recoverable_signature sig;
    // The default nonce function is RFC 6979; the signer always returns a low s, and gives
    // the recovery id with it (no search).
    const int ok = secp256k1_ecdsa_sign_recoverable(context(), &sig, digest.data(), secret->data(), nullptr, nullptr);
    OPENSSL_cleanse(secret->data(), secret->size());
    if (ok != 1) return tl::unexpected(HyperliquidSignError(HyperliquidSignError::SigningFailed, "signature error"));
    CompactSignature out;
    int recid = 0;
    secp256k1_ecdsa_recoverable_signature_serialize_compact(context(), out.rs.data(), &recid, &sig);
    out.v = static_cast<std::uint8_t>(27 + recid);
    return out;
}

SignResult<HlSignature> sign_digest(std::string_view private_key, const Digest& digest) {
    auto compact = sign_digest_compact(private_key, digest);
    if (!compact) return tl::unexpected(std::move(compact.error()));
    HlSignature out;
    out.r = "0x" + encoding::hex_encode(encoding::Bytes(compact->rs.data(), 32));
    out.s = "0x" + encoding::hex_encode(encoding::Bytes(compact->rs.data() + 32, 32));
    out.v = compact->v;
    return out;
}

SignResult<Address> parse_address(std::string_view address) {
    auto raw = decode_hex(strip_0x(address));
    if (!raw) {
        return tl::unexpected(HyperliquidSignError(HyperliquidSignError::InvalidAddress,
                                                   std::string(address) + ": " + raw.error()));
    }
    if (raw->size() != 20) {
        return tl::unexpected(HyperliquidSignError(HyperliquidSignError::InvalidAddress,
                                                   std::string(address) + ": expected 20 bytes"));
    }
    Address out{};
    std::memcpy(out.data(), raw->data(), out.size());
    return out;
}

HyperliquidSignError map_msgpack_error(std::string_view encoder_text) {
    return HyperliquidSignError(HyperliquidSignError::MsgpackEncode, std::string(encoder_text));
}

SignResult<HlSignature> sign_order_action(std::string_view private_key, const OrderAction& action,
                                          const std::optional<std::string>& vault_address, std::uint64_t nonce,
                                          std::optional<std::uint64_t> expires_after, bool is_testnet) {
    return sign_l1(private_key, action, vault_address, nonce, expires_after, is_testnet);
}

SignResult<HlSignature> sign_cancel_action(std::string_view private_key, const CancelAction& action,
                                           const std::optional<std::string>& vault_address, std::uint64_t nonce,
                                           std::optional<std::uint64_t> expires_after, bool is_testnet) {
    return sign_l1(private_key, action, vault_address, nonce, expires_after, is_testnet);
}

SignResult<HlSignature> sign_cancel_by_cloid_action(std::string_view private_key, const CancelByCloidAction& action,
                                                    const std::optional<std::string>& vault_address,
                                                    std::uint64_t nonce, std::optional<std::uint64_t> expires_after,
                                                    bool is_testnet) {
    return sign_l1(private_key, action, vault_address, nonce, expires_after, is_testnet);
}

SignResult<HlSignature> sign_batch_modify_action(std::string_view private_key, const BatchModifyAction& action,
                                                 const std::optional<std::string>& vault_address, std::uint64_t nonce,
                                                 std::optional<std::uint64_t> expires_after, bool is_testnet) {
    return sign_l1(private_key, action, vault_address, nonce, expires_after, is_testnet);
}

SignResult<HlSignature> sign_update_leverage_action(std::string_view private_key, const UpdateLeverageAction& action,
                                                    const std::optional<std::string>& vault_address,
                                                    std::uint64_t nonce, std::optional<std::uint64_t> expires_after,
                                                    bool is_testnet) {
    return sign_l1(private_key, action, vault_address, nonce, expires_after, is_testnet);
}

SignResult<std::string> private_key_to_address(std::string_view private_key) {
    auto secret = read_key(private_key);
    if (!secret) return tl::unexpected(std::move(secret.error()));
    secp256k1_pubkey pub;
    const int ok = secp256k1_ec_pubkey_create(context(), &pub, secret->data());
    OPENSSL_cleanse(secret->data(), secret->size());
    if (ok != 1) return tl::unexpected(key_error("signature error"));
    return address_text(pub);
}

SignResult<Digest> approve_builder_fee_digest(std::string_view max_fee_rate, std::string_view builder,
                                              std::uint64_t nonce, bool is_testnet) {
    const std::string_view chain = is_testnet ? "Testnet" : "Mainnet";
    auto builder_bytes = parse_address(builder);
    if (!builder_bytes) return tl::unexpected(std::move(builder_bytes.error()));
    const Digest domain = eip712_domain_separator("HyperliquidSignTransaction", "1", kSignTransactionChainId, Address{});
    Bytes buf;
    buf.reserve(160);
    append(buf, keccak(kApproveBuilderFeeType));
    append(buf, keccak(chain));
    append(buf, keccak(max_fee_rate));
    buf.insert(buf.end(), 12, 0);
    buf.insert(buf.end(), builder_bytes->begin(), builder_bytes->end());
    append_be(buf, nonce, 32);
    return eip712_digest(domain, keccak(buf.data(), buf.size()));
}

SignResult<HlSignature> sign_approve_builder_fee(std::string_view private_key, std::string_view max_fee_rate,
                                                 std::string_view builder, std::uint64_t nonce, bool is_testnet) {
    auto digest = approve_builder_fee_digest(max_fee_rate, builder, nonce, is_testnet);
    if (!digest) return tl::unexpected(std::move(digest.error()));
    return sign_digest(private_key, *digest);
}

std::optional<std::string> recover_address(const Digest& digest, const HlSignature& sig) {
    auto r = decode_hex(strip_0x(sig.r));
    auto s = decode_hex(strip_0x(sig.s));
    if (!r || !s || r->size() != 32 || s->size() != 32 || sig.v < 27 || sig.v > 30) return std::nullopt;
    std::array<std::uint8_t, 64> compact{};
    std::memcpy(compact.data(), r->data(), 32);
    std::memcpy(compact.data() + 32, s->data(), 32);
    secp256k1_ecdsa_recoverable_signature rsig;
    if (secp256k1_ecdsa_recoverable_signature_parse_compact(context(), &rsig, compact.data(), sig.v - 27) != 1) {
        return std::nullopt;
    }
    secp256k1_pubkey pub;
    if (secp256k1_ecdsa_recover(context(), &pub, &rsig, digest.data()) != 1) return std::nullopt;
    return address_text(pub);
}

}  // namespace sign
}  // namespace corvanite::hyperliquid
