#include "exchange_lib/ws_api/hyperliquid/msg.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "exchange_lib/primitives/encoding.hpp"
#include "exchange_lib/primitives/evm.hpp"

#include "exchange_lib/json_text/frame_writer.hpp"
#include "exchange_lib/utils/round.hpp"
#include "exchange_lib/utils/text.hpp"

namespace corvanite::ws_api::hyperliquid::msg {

namespace hl = corvanite::hyperliquid;

namespace {

double five_significant(double v) {
    char buf[40];
    auto r = std::to_chars(buf, buf + sizeof buf - 1, v, std::chars_format::scientific, 4);
    *r.ptr = '\0';
    return std::strtod(buf, nullptr);
}

}  // namespace

// Frames written in place: the action's MessagePack into a scratch buffer of this thread, its
// JSON and the envelope into a reused frame buffer. The bytes are those of the action records
// in actions.hpp (the tests hold both roads to each other).
namespace hl_post_frames {
namespace {

// float_to_wire's text of a finite or non-finite value, written at `p`.
char* write_wire(char* p, double value) {
    if (std::isnan(value)) {
        std::memcpy(p, "NaN", 3);
        return p + 3;
    }
    if (std::isinf(value)) {
        if (value < 0) {
            std::memcpy(p, "-inf", 4);
            return p + 4;
        }
        std::memcpy(p, "inf", 3);
        return p + 3;
    }
    char* const start = p;
    char* end = std::to_chars(p, p + 340, value, std::chars_format::fixed, 8).ptr;
    if (std::memchr(start, '.', static_cast<std::size_t>(end - start)) != nullptr) {
        while (end > start && end[-1] == '0') --end;
        if (end > start && end[-1] == '.') --end;
    }
    if (end - start == 2 && start[0] == '-' && start[1] == '0') {
        start[0] = '0';
        end = start + 1;
    }
    return end;
}

double price_value(double price) {
    double v = utils::venue_decimal(price);
    if (std::isfinite(v) && v != std::floor(v)) v = five_significant(v);
    return v;
}

// MessagePack written through a raw pointer into room the caller has made.
struct Pack {
    std::uint8_t* p;

    template <std::size_t N>
    void lit(const char (&bytes)[N]) {
        std::memcpy(p, bytes, N - 1);
        p += N - 1;
    }
    void be(std::uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i) *p++ = static_cast<std::uint8_t>(v >> (8 * i));
    }
    void str(std::string_view s) {
        const std::size_t n = s.size();
        if (n < 32) {
            *p++ = static_cast<std::uint8_t>(0xa0 | n);
        } else if (n < 256) {
            *p++ = 0xd9;
            *p++ = static_cast<std::uint8_t>(n);
        } else if (n < 65536) {
            *p++ = 0xda;
            be(n, 2);
        } else {
            *p++ = 0xdb;
            be(n, 4);
        }
        std::memcpy(p, s.data(), n);
        p += n;
    }
    void uint(std::uint64_t v) {
        if (v <= 127) {
            *p++ = static_cast<std::uint8_t>(v);
        } else if (v <= 0xff) {
            *p++ = 0xcc;
            *p++ = static_cast<std::uint8_t>(v);
        } else if (v <= 0xffff) {
            *p++ = 0xcd;
            be(v, 2);
        } else if (v <= 0xffffffffULL) {
            *p++ = 0xce;
            be(v, 4);
        } else {
            *p++ = 0xcf;
            be(v, 8);
        }
    }
    void boolean(bool b) { *p++ = b ? 0xc3 : 0xc2; }
};

// This thread's scratch for the packed action and the connection id's tail.
std::uint8_t* scratch(std::size_t n) {
    thread_local std::unique_ptr<std::uint8_t[]> buf;
    thread_local std::size_t room = 0;
    if (room < n) {
        room = std::max<std::size_t>(n, 1024);
        buf = std::make_unique_for_overwrite<std::uint8_t[]>(room);
    }
    return buf.get();
}

// Room for an order record's MessagePack beyond its texts.
constexpr std::size_t kPackSlack = 176;

void pack_order(Pack& w, const WireNumbers& numbers, const OrderRequest& order, std::uint32_t asset) {
    w.lit("\x87\xa1" "a");
    w.uint(asset);
    w.lit("\xa1" "b");
    w.boolean(order.side == primitives::Side::Buy);
    w.lit("\xa1" "p");
    w.str(numbers.price());
    w.lit("\xa1" "s");
    w.str(numbers.size());
    w.lit("\xa1" "r");
    w.boolean(order.reduce_only);
    w.lit("\xa1" "t\x81\xa5" "limit\x81\xa3" "tif");
    w.str(hl::sign::tif_wire(order.time_in_force));
    w.lit("\xa1" "c");
    w.str(order.client_order_id);
}

void json_order(json_text::frame::Out& w, const WireNumbers& numbers, const OrderRequest& order, std::uint32_t asset) {
    w.lit(R"({"a":)").integer(asset);
    if (order.side == primitives::Side::Buy) {
        w.lit(R"(,"b":true,"p":)");
    } else {
        w.lit(R"(,"b":false,"p":)");
    }
    w.text(numbers.price()).lit(R"(,"s":)").text(numbers.size());
    if (order.reduce_only) {
        w.lit(R"(,"r":true,"t":{"limit":{"tif":)");
    } else {
        w.lit(R"(,"r":false,"t":{"limit":{"tif":)");
    }
    w.text(hl::sign::tif_wire(order.time_in_force)).lit(R"(}},"c":)").text(order.client_order_id).ch('}');
}

bool hex_digit(char c, std::uint8_t& v) {
    if (c >= '0' && c <= '9') {
        v = static_cast<std::uint8_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
        v = static_cast<std::uint8_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
        v = static_cast<std::uint8_t>(c - 'A' + 10);
    } else {
        return false;
    }
    return true;
}

// A vault address read without allocating; anything else gets parse_address's own error.
hl::SignResult<hl::Address> vault_bytes(std::string_view text) {
    std::string_view digits = text;
    if (digits.size() >= 2 && digits[0] == '0' && digits[1] == 'x') digits.remove_prefix(2);
    hl::Address out{};
    bool ok = digits.size() == 40;
    for (std::size_t i = 0; ok && i < 20; ++i) {
        std::uint8_t hi = 0, lo = 0;
        ok = hex_digit(digits[2 * i], hi) && hex_digit(digits[2 * i + 1], lo);
        out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    if (ok) return out;
    return hl::sign::parse_address(text);
}

// Nonce, vault marker and vault, then the expiry where there is one, after the packed action at
// `end`; the L1 digest of it all.
FrameResult<hl::Digest> l1_digest(std::uint8_t* begin, Pack w, std::uint64_t nonce,
                                  const std::optional<std::string>& vault, bool is_testnet,
                                  std::optional<std::uint64_t> expires_after) {
    w.be(nonce, 8);
    if (vault) {
        auto bytes = vault_bytes(*vault);
        if (!bytes) return tl::unexpected(std::move(bytes.error()));
        *w.p++ = 0x01;
        std::memcpy(w.p, bytes->data(), bytes->size());
        w.p += bytes->size();
    } else {
        *w.p++ = 0x00;
    }
    if (expires_after) {
        *w.p++ = 0x00;
        w.be(*expires_after, 8);
    }
    const hl::Digest cid = credential::keccak256(encoding::Bytes(begin, static_cast<std::size_t>(w.p - begin)));
    return hl::sign::l1_action_digest(is_testnet ? "b" : "a", cid);
}

// Everything after the action: nonce, signature, vault and the expiry where there is one.
void json_signed(json_text::frame::Out& w, std::uint64_t nonce, const hl::sign::CompactSignature& sig,
                 const std::optional<std::string>& vault, std::optional<std::uint64_t> expires_after) {
    static constexpr char kHex[] = "0123456789abcdef";
    char hex[128];
    for (std::size_t i = 0; i < 64; ++i) {
        hex[2 * i] = kHex[sig.rs[i] >> 4];
        hex[2 * i + 1] = kHex[sig.rs[i] & 15];
    }
    w.lit(R"(,"nonce":)").integer(static_cast<std::int64_t>(nonce));
    w.lit(R"(,"signature":{"r":"0x)").raw(std::string_view(hex, 64));
    w.lit(R"(","s":"0x)").raw(std::string_view(hex + 64, 64));
    w.lit(R"(","v":)").integer(sig.v).lit(R"(},"vaultAddress":)");
    if (vault) {
        w.text(*vault);
    } else {
        w.lit("null");
    }
    if (expires_after) w.lit(R"(,"expiresAfter":)").integer(static_cast<std::int64_t>(*expires_after));
}

// The same, closing the envelope.
void json_tail(json_text::frame::Out& w, std::uint64_t nonce, const hl::sign::CompactSignature& sig,
               const std::optional<std::string>& vault, std::optional<std::uint64_t> expires_after) {
    json_signed(w, nonce, sig, vault, expires_after);
    w.lit("}}}");
}

void json_head(json_text::frame::Out& w, std::uint64_t id) {
    w.lit(R"({"method":"post","id":)").integer(static_cast<std::int64_t>(id));
    w.lit(R"(,"request":{"type":"action","payload":{"action":)");
}

template <class Text>
std::string frame_text(std::size_t reserve, Text&& write) {
    std::string out = json_text::frame::take_buffer(reserve);
    {
        json_text::frame::Out w(out);
        write(w);
    }
    return out;
}

}  // namespace
}  // namespace hl_post_frames

std::string price_wire(double price) {
    double v = utils::venue_decimal(price);
    if (std::isfinite(v) && v != std::floor(v)) v = five_significant(v);
    return hl::sign::float_to_wire(v);
}

std::string size_wire(double size) { return hl::sign::float_to_wire(utils::venue_decimal(size)); }

OrderWire order_wire(const OrderRequest& order, std::uint32_t asset) {
    OrderWire w;
    w.a = asset;
    w.b = order.side == primitives::Side::Buy;
    w.p = price_wire(order.price);
    w.s = size_wire(order.size);
    w.r = order.reduce_only;
    w.t.limit.tif = std::string(hl::sign::tif_wire(order.time_in_force));
    w.c = order.client_order_id;
    return w;
}

WireNumbers::WireNumbers(const OrderRequest& order) {
    price_len_ = static_cast<std::size_t>(hl_post_frames::write_wire(price_, hl_post_frames::price_value(order.price)) -
                                          price_);
    size_len_ = static_cast<std::size_t>(hl_post_frames::write_wire(size_, utils::venue_decimal(order.size)) - size_);
}

FrameResult<hl::Digest> place_order_digest(const WireNumbers& numbers, std::uint64_t nonce, const OrderRequest& order,
                                           std::uint32_t asset, const std::optional<BuilderInfo>& builder,
                                           const std::optional<std::string>& vault_address, bool is_testnet,
                                           std::optional<std::uint64_t> expires_after) {
    using namespace hl_post_frames;
    const std::size_t room = kPackSlack + numbers.price().size() + numbers.size().size() +
                             order.client_order_id.size() + (builder ? builder->b.size() : 0);
    std::uint8_t* const begin = scratch(room);
    Pack w{begin};
    if (builder) {
        w.lit("\x84");
    } else {
        w.lit("\x83");
    }
    w.lit("\xa4" "type\xa5" "order\xa6" "orders\x91");
    pack_order(w, numbers, order, asset);
    w.lit("\xa8" "grouping\xa2" "na");
    if (builder) {
        w.lit("\xa7" "builder\x82\xa1" "b");
        w.str(builder->b);
        w.lit("\xa1" "f");
        w.uint(builder->f);
    }
    return l1_digest(begin, w, nonce, vault_address, is_testnet, expires_after);
}

std::string place_order_text(const WireNumbers& numbers, std::uint64_t id, std::uint64_t nonce,
                             const OrderRequest& order, std::uint32_t asset, const std::optional<BuilderInfo>& builder,
                             const std::optional<std::string>& vault_address,
                             const hl::sign::CompactSignature& signature, std::optional<std::uint64_t> expires_after) {
    using namespace hl_post_frames;
    return frame_text(512, [&](json_text::frame::Out& w) {
        json_head(w, id);
        w.lit(R"({"type":"order","orders":[)");
        json_order(w, numbers, order, asset);
        w.lit(R"(],"grouping":"na")");
        if (builder) {
            w.lit(R"(,"builder":{"b":)").text(builder->b).lit(R"(,"f":)").integer(builder->f).ch('}');
        }
        w.ch('}');
        json_tail(w, nonce, signature, vault_address, expires_after);
    });
}

FrameResult<std::string> place_order_frame(std::uint64_t id, std::uint64_t nonce, const OrderRequest& order,
                                           std::uint32_t asset, const std::optional<BuilderInfo>& builder,
                                           const HyperliquidCredential& credential, bool is_testnet,
                                           std::optional<std::uint64_t> expires_after) {
    const WireNumbers numbers(order);
    auto digest = place_order_digest(numbers, nonce, order, asset, builder, credential.vault_address, is_testnet,
                                     expires_after);
    if (!digest) return tl::unexpected(std::move(digest.error()));
    auto sig = hl::sign::sign_digest_compact(credential.private_key, *digest);
    if (!sig) return tl::unexpected(std::move(sig.error()));
    return place_order_text(numbers, id, nonce, order, asset, builder, credential.vault_address, *sig, expires_after);
}

namespace {

FrameResult<hl::sign::CompactSignature> cancel_signature(std::uint64_t nonce, std::uint32_t asset,
                                                         std::string_view client_order_id,
                                                         const HyperliquidCredential& credential, bool is_testnet) {
    using namespace hl_post_frames;
    std::uint8_t* const begin = scratch(kPackSlack + client_order_id.size());
    Pack p{begin};
    p.lit("\x82\xa4" "type\xad" "cancelByCloid\xa7" "cancels\x91\x82\xa5" "asset");
    p.uint(asset);
    p.lit("\xa5" "cloid");
    p.str(client_order_id);
    auto digest = l1_digest(begin, p, nonce, credential.vault_address, is_testnet, std::nullopt);
    if (!digest) return tl::unexpected(std::move(digest.error()));
    return hl::sign::sign_digest_compact(credential.private_key, *digest);
}

void cancel_action_json(json_text::frame::Out& w, std::uint32_t asset, std::string_view client_order_id) {
    w.lit(R"({"type":"cancelByCloid","cancels":[{"asset":)").integer(asset);
    w.lit(R"(,"cloid":)").text(client_order_id).lit("}]}");
}

}  // namespace

FrameResult<std::string> cancel_order_frame(std::uint64_t id, std::uint64_t nonce, std::uint32_t asset,
                                            std::string_view client_order_id,
                                            const HyperliquidCredential& credential, bool is_testnet) {
    using namespace hl_post_frames;
    auto sig = cancel_signature(nonce, asset, client_order_id, credential, is_testnet);
    if (!sig) return tl::unexpected(std::move(sig.error()));
    return frame_text(512, [&](json_text::frame::Out& w) {
        json_head(w, id);
        cancel_action_json(w, asset, client_order_id);
        json_tail(w, nonce, *sig, credential.vault_address, std::nullopt);
    });
}

FrameResult<std::string> cancel_order_body(std::uint64_t nonce, std::uint32_t asset, std::string_view client_order_id,
                                           const HyperliquidCredential& credential, bool is_testnet) {
    using namespace hl_post_frames;
    auto sig = cancel_signature(nonce, asset, client_order_id, credential, is_testnet);
    if (!sig) return tl::unexpected(std::move(sig.error()));
    std::string out;
    {
        json_text::frame::Out w(out);
        w.lit(R"({"action":)");
        cancel_action_json(w, asset, client_order_id);
        json_signed(w, nonce, *sig, credential.vault_address, std::nullopt);
        w.ch('}');
    }
    return out;
}

FrameResult<std::string> modify_order_frame(std::uint64_t id, std::uint64_t nonce, const OrderRequest& order,
                                            std::uint32_t asset, const HyperliquidCredential& credential,
                                            bool is_testnet, std::optional<std::uint64_t> expires_after) {
    using namespace hl_post_frames;
    const WireNumbers numbers(order);
    std::uint8_t* const begin = scratch(kPackSlack + numbers.price().size() + numbers.size().size() +
                                        2 * order.client_order_id.size());
    Pack p{begin};
    p.lit("\x82\xa4" "type\xab" "batchModify\xa8" "modifies\x91\x82\xa3" "oid");
    p.str(order.client_order_id);
    p.lit("\xa5" "order");
    pack_order(p, numbers, order, asset);
    auto digest = l1_digest(begin, p, nonce, credential.vault_address, is_testnet, expires_after);
    if (!digest) return tl::unexpected(std::move(digest.error()));
    auto sig = hl::sign::sign_digest_compact(credential.private_key, *digest);
    if (!sig) return tl::unexpected(std::move(sig.error()));
    return frame_text(640, [&](json_text::frame::Out& w) {
        json_head(w, id);
        w.lit(R"({"type":"batchModify","modifies":[{"oid":)").text(order.client_order_id).lit(R"(,"order":)");
        json_order(w, numbers, order, asset);
        w.lit("}]}");
        json_tail(w, nonce, *sig, credential.vault_address, expires_after);
    });
}

std::optional<BuilderInfo> default_builder(const HyperliquidCredential& credential, bool is_testnet,
                                           std::string_view builder_address) {
    if (is_testnet || builder_address.empty()) return std::nullopt;
    const std::string& account = credential.vault_address ? *credential.vault_address : credential.wallet_address;
    if (account.size() == 42 && utils::iequals(account, builder_address)) return std::nullopt;
    std::string lower(builder_address);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return BuilderInfo{std::move(lower), kBuilderFee};
}

std::string redact(std::string_view frame) {
    constexpr std::string_view kKey = R"("signature":{)";
    const auto at = frame.find(kKey);
    if (at == std::string_view::npos) return std::string(frame);
    const auto end = frame.find('}', at + kKey.size());
    if (end == std::string_view::npos) return std::string(frame.substr(0, at)) + R"("signature":"***")";
    std::string out(frame.substr(0, at));
    out += R"("signature":"***")";
    out.append(frame.substr(end + 1));
    return out;
}

}  // namespace corvanite::ws_api::hyperliquid::msg
