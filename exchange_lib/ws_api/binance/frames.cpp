#include "exchange_lib/ws_api/binance/frames.hpp"

#include <array>
#include <charconv>

#include "exchange_lib/api/binance/endpoints.hpp"
#include "exchange_lib/json_text/frame_writer.hpp"
#include "exchange_lib/json_text/json_text.hpp"
#include "exchange_lib/json_text/venue_decimal.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"
#include "exchange_lib/utils/redact.hpp"

namespace corvanite::ws_api::binance::msg {

namespace {

// One member of "params": a text (quoted in the frame) or a bare number.
struct Member {
    std::string_view key;
    std::string_view value;
    bool bare = false;
};

// The members of one frame, in frame order; at most a dozen plus the signature.
class Members {
public:
    void text(std::string_view key, std::string_view value) { add({key, value, false}); }
    void bare(std::string_view key, std::string_view value) { add({key, value, true}); }

    // Signs the members as they stand and places "signature" among them in key order, which
    // is where Binance lists it in a signed frame. The venue verifies over the values the
    // frame carries, so they are signed as they are: no percent-encoding here (that is for
    // query strings).
    void sign(const Signer& signer) {
        // One text per thread, cleared for each frame: signing allocates nothing once it has
        // grown to the longest payload.
        thread_local std::string payload;
        payload.clear();
        for (std::size_t i = 0; i < n_; ++i) {
            if (i) payload.push_back('&');
            payload.append(items_[i].key);
            payload.push_back('=');
            payload.append(items_[i].value);
        }
        const std::size_t len = signer.sign_into(payload, signature_.data());
        std::size_t at = 0;
        while (at < n_ && items_[at].key < std::string_view("signature")) ++at;
        for (std::size_t i = n_; i > at; --i) items_[i] = items_[i - 1];
        items_[at] = Member{"signature", std::string_view(signature_.data(), len), false};
        ++n_;
    }

    void write(std::string& out, std::string_view id, std::string_view method) const {
        json_text::frame::Out w(out);
        w.lit(R"({"id":)").text(id).lit(R"(,"method":")").raw(method).lit(R"(","params":{)");
        for (std::size_t i = 0; i < n_; ++i) {
            w.key(items_[i].key, i == 0);
            if (items_[i].bare) {
                w.raw(items_[i].value);
            } else {
                w.text(items_[i].value);
            }
        }
        w.lit("}}");
    }

private:
    void add(Member m) { items_[n_++] = m; }

    std::array<Member, 16> items_{};
    std::size_t n_ = 0;
    std::array<char, Signer::kMaxSignatureSize> signature_{};
};

// A decimal integer in a small buffer.
struct IntText {
    explicit IntText(std::int64_t v) { len = static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, v).ptr - buf); }
    std::string_view view() const { return {buf, len}; }
    char buf[24];
    std::size_t len = 0;
};

// A price or size as the venue wants it, in a buffer on the stack.
struct DecimalText {
    explicit DecimalText(double v) : len(static_cast<std::size_t>(json_text::write_venue_decimal(buf, v) - buf)) {}
    operator std::string_view() const { return {buf, len}; }
    char buf[json_text::kVenueDecimalRoom];
    std::size_t len;
};

// Room for the longest order frame (a signed futures placement with a 64-character key, the
// longest ids and symbols) and the headroom the JSON string writer asks for, so that writing
// never grows the frame.
constexpr std::size_t kFrameReserve = 1024;

std::string finish(Members& members, std::string_view id, std::string_view method, const Signer& signer,
                   bool logged_on) {
    if (!logged_on) members.sign(signer);
    std::string out = json_text::frame::take_buffer(kFrameReserve);
    members.write(out, id, method);
    return out;
}

}  // namespace

std::string logon_id(std::size_t conn_idx) {
    std::string id = "logon_";
    id.append(IntText(static_cast<std::int64_t>(conn_idx)).view());
    return id;
}

std::string sign_payload(const Signer& signer, std::string_view payload) { return signer.sign(payload); }

std::string order_place_futures(std::string_view req_id, const OrderRequest& order, const Signer& signer,
                                bool logged_on, std::int64_t timestamp_ms) {
    if (logged_on) {
        // Nothing to sign: the members go out in frame order as they are written.
        std::string out = json_text::frame::take_buffer(kFrameReserve);
        {
            json_text::frame::Out w(out);
            w.lit(R"({"id":)").text(req_id).lit(R"(,"method":"order.place","params":{"newClientOrderId":)");
            w.text(order.client_order_id).lit(R"(,"newOrderRespType":"RESULT","price":)").decimal_text(order.price);
            w.lit(R"(,"quantity":)").decimal_text(order.size);
            if (order.side == primitives::Side::Buy) {
                w.lit(R"(,"side":"BUY","symbol":)");
            } else {
                w.lit(R"(,"side":"SELL","symbol":)");
            }
            w.text(exchange::binance::symbol_to_native(order.symbol));
            w.key("timeInForce").text(corvanite::binance::time_in_force_text(order.time_in_force));
            w.lit(R"(,"timestamp":)").integer(timestamp_ms).lit(R"(,"type":"LIMIT")");
            if (order.reduce_only) w.lit(R"(,"reduceOnly":"true")");
            w.lit("}}");
        }
        return out;
    }
    const DecimalText price(order.price);
    const DecimalText size(order.size);
    const std::string symbol = exchange::binance::symbol_to_native(order.symbol);
    const std::string tif = corvanite::binance::time_in_force_text(order.time_in_force);
    const std::string_view side = order.side == primitives::Side::Buy ? "BUY" : "SELL";
    const IntText ts(timestamp_ms);

    Members m;
    if (!logged_on) m.text("apiKey", signer.api_key());
    m.text("newClientOrderId", order.client_order_id);
    m.text("newOrderRespType", "RESULT");
    m.text("price", price);
    m.text("quantity", size);
    // Signed frames list their members in key order; a logged-on frame puts it last.
    if (order.reduce_only && !logged_on) m.text("reduceOnly", "true");
    m.text("side", side);
    m.text("symbol", symbol);
    m.text("timeInForce", tif);
    m.bare("timestamp", ts.view());
    m.text("type", "LIMIT");
    if (order.reduce_only && logged_on) m.text("reduceOnly", "true");
    return finish(m, req_id, "order.place", signer, logged_on);
}

std::string order_place_spot(std::string_view req_id, const OrderRequest& order, const Signer& signer,
                             bool logged_on, std::int64_t timestamp_ms) {
    const DecimalText price(order.price);
    const DecimalText size(order.size);
    const std::string symbol = exchange::binance::symbol_to_native(order.symbol);
    const bool post_only = order.time_in_force == primitives::TimeInForce::PostOnly;
    const std::string tif = post_only ? std::string() : corvanite::binance::time_in_force_text(order.time_in_force);
    const std::string_view side = order.side == primitives::Side::Buy ? "BUY" : "SELL";
    const IntText ts(timestamp_ms);

    Members m;
    if (!logged_on) m.text("apiKey", signer.api_key());
    m.text("newClientOrderId", order.client_order_id);
    m.text("newOrderRespType", "RESULT");
    m.text("price", price);
    m.text("quantity", size);
    m.text("side", side);
    m.text("symbol", symbol);
    if (!post_only) m.text("timeInForce", tif);
    // Binance requires timestamp on every order request, logged on or not.
    m.bare("timestamp", ts.view());
    m.text("type", post_only ? "LIMIT_MAKER" : "LIMIT");
    return finish(m, req_id, "order.place", signer, logged_on);
}

std::string order_modify(std::string_view req_id, const OrderRequest& order, const Signer& signer, bool logged_on,
                         std::int64_t timestamp_ms) {
    const DecimalText price(order.price);
    const DecimalText size(order.size);
    const std::string symbol = exchange::binance::symbol_to_native(order.symbol);
    const std::string_view side = order.side == primitives::Side::Buy ? "BUY" : "SELL";
    const IntText ts(timestamp_ms);

    Members m;
    if (!logged_on) m.text("apiKey", signer.api_key());
    m.text("origClientOrderId", order.client_order_id);
    m.text("price", price);
    m.text("quantity", size);
    m.text("side", side);
    m.text("symbol", symbol);
    m.bare("timestamp", ts.view());
    return finish(m, req_id, "order.modify", signer, logged_on);
}

std::string order_cancel(std::string_view req_id, const Symbol& symbol, std::string_view client_order_id,
                         const Signer& signer, bool logged_on, std::int64_t timestamp_ms) {
    const std::string native = exchange::binance::symbol_to_native(symbol);
    const IntText ts(timestamp_ms);

    Members m;
    if (!logged_on) m.text("apiKey", signer.api_key());
    m.text("origClientOrderId", client_order_id);
    m.text("symbol", native);
    m.bare("timestamp", ts.view());
    return finish(m, req_id, "order.cancel", signer, logged_on);
}

namespace {

// "apiKey=<key>&timestamp=<ts>", the payload of the logon and of the subscription.
std::string key_timestamp_signature(const Signer& signer, std::string_view ts) {
    std::string payload = "apiKey=";
    payload.append(signer.api_key());
    payload.append("&timestamp=");
    payload.append(ts);
    return signer.sign(payload);
}

}  // namespace

std::string session_logon(std::size_t conn_idx, const Signer& signer, std::int64_t timestamp_ms) {
    const IntText ts(timestamp_ms);
    const std::string signature = key_timestamp_signature(signer, ts.view());
    Members m;
    m.text("apiKey", signer.api_key());
    m.bare("timestamp", ts.view());
    m.text("signature", signature);
    std::string out;
    out.reserve(256);
    m.write(out, logon_id(conn_idx), "session.logon");
    return out;
}

std::string user_data_subscribe(const Signer& signer, std::int64_t timestamp_ms) {
    const IntText ts(timestamp_ms);
    const std::string signature = key_timestamp_signature(signer, ts.view());
    Members m;
    m.text("apiKey", signer.api_key());
    m.text("signature", signature);
    m.bare("timestamp", ts.view());
    std::string out;
    out.reserve(256);
    m.write(out, kUserDataSubscribeId, "userDataStream.subscribe.signature");
    return out;
}

std::string redact(std::string_view frame) { return ::corvanite::redact::text(frame); }

}  // namespace corvanite::ws_api::binance::msg
