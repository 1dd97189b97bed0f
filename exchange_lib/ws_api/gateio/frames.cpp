#include "exchange_lib/ws_api/gateio/frames.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/gateio/rest.hpp"
#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/api/order_validity.hpp"
#include "exchange_lib/json_text/frame_writer.hpp"
#include "exchange_lib/json_text/json_text.hpp"
#include "exchange_lib/primitives/encoding.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"
#include "exchange_lib/primitives/keys.hpp"
#include "exchange_lib/utils/integer_text.hpp"
#include "exchange_lib/utils/round.hpp"

namespace corvanite::ws_api::gateio::msg {

namespace jr = api::json_read;
namespace bj = boost::json;

namespace {

void decimal_member(std::string& out, std::string_view key, double v) {
    json_text::frame::key(out, key);
    json_text::frame::append_decimal_text(out, v);
}

// The request parameters, written before the frame because the frame carries their
// signature: one buffer per thread, so a steady flow of orders allocates none.
std::string& param_buffer() {
    thread_local std::string p;
    p.clear();
    return p;
}

// HMAC-SHA512 of "api\n<channel>\n<param>\n<timestamp>" as 128 lower-case hex digits at `out`.
void sign_hex_into(const GateioCredential& credential, std::string_view channel, std::string_view req_param,
                   std::string_view timestamp, char* out) {
    thread_local std::string text;
    text.clear();
    text.append("api\n").append(channel).append("\n").append(req_param).append("\n").append(timestamp);
    // The key schedule is set up once per secret and thread, not for every frame.
    struct Keyed {
        std::string secret;
        std::optional<credential::HmacSigner> signer;
    };
    thread_local Keyed keyed;
    if (!keyed.signer || keyed.secret != credential.api_secret) {
        keyed.signer.emplace(credential::HmacAlgorithm::Sha512, credential.api_secret);
        keyed.secret = credential.api_secret;
    }
    std::uint8_t mac[64];
    keyed.signer->sign_into(credential::as_bytes(text), mac);
    static constexpr char kHex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < sizeof mac; ++i) {
        out[2 * i] = kHex[mac[i] >> 4];
        out[2 * i + 1] = kHex[mac[i] & 15];
    }
}

// {"time":T,"channel":..,"event":"api","payload":{"req_id":..,[req_header,]"api_key":..,
// "timestamp":..,"signature":..,"req_param":<param>}}; a placement's or an amendment's header
// also names the time (ms, as text) after which the venue refuses the request it receives.
std::string request_frame(const GateioCredential& c, std::string_view channel, std::string_view req_id,
                          std::string_view param, std::int64_t now_s, bool with_header, bool expires = false) {
    char ts_buf[24];
    const std::string_view ts(ts_buf, static_cast<std::size_t>(std::to_chars(ts_buf, ts_buf + sizeof ts_buf, now_s).ptr - ts_buf));
    char signature[128];
    sign_hex_into(c, channel, param, ts, signature);
    std::string out = json_text::frame::take_buffer(256 + param.size() + c.api_key.size() + sizeof signature);
    {
        json_text::frame::Out w(out);
        w.lit(R"({"time":)").integer(now_s).text_member("channel", channel).lit(R"(,"event":"api","payload":{)");
        w.text_member("req_id", req_id, true);
        if (with_header) {
            w.lit(R"(,"req_header":{"X-Gate-Channel-Id":)").text(kChannelId);
            if (expires) w.lit(R"(,"x-gate-exptime":")").integer(now_s * 1000 + api::order_validity::kGateioMs).lit("\"");
            w.lit("}");
        }
        w.text_member("api_key", c.api_key).text_member("timestamp", ts);
        w.lit(R"(,"signature":")").raw(std::string_view(signature, sizeof signature)).lit(R"(","req_param":)");
        w.raw(param).lit("}}");
    }
    return out;
}

std::string native(const primitives::Symbol& s) { return exchange::gateio::symbol_to_native(s); }

}  // namespace

std::string sign(const GateioCredential& credential, std::string_view channel, std::string_view req_param,
                 std::string_view timestamp) {
    char hex[128];
    sign_hex_into(credential, channel, req_param, timestamp, hex);
    return std::string(hex, sizeof hex);
}

std::string futures_login(const GateioCredential& c, std::string_view req_id, std::int64_t now_s) {
    return request_frame(c, "futures.login", req_id, "\"\"", now_s, false);
}

std::string spot_login(const GateioCredential& c, std::string_view req_id, std::int64_t now_s) {
    return request_frame(c, "spot.login", req_id, "\"\"", now_s, false);
}

std::int64_t futures_size(double size, primitives::Side side) {
    const double signed_size = side == primitives::Side::Sell ? -size : size;
    if (std::isnan(signed_size)) return 0;
    const double r = std::round(signed_size);  // halves away from zero
    if (r >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (r <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(r);
}

std::string_view tif_text(const primitives::TimeInForce& tif) {
    switch (tif.kind()) {
        case primitives::TimeInForce::Ioc: return "ioc";
        case primitives::TimeInForce::Fok: return "fok";
        case primitives::TimeInForce::PostOnly: return "poc";
        default: return "gtc";
    }
}

std::string futures_order_place(const GateioCredential& c, std::string_view req_id, const OrderRequest& r,
                                std::int64_t now_s) {
    std::string& p = param_buffer();
    {
        json_text::frame::Out w(p);
        w.lit("{").text_member("contract", native(r.symbol), true);
        w.int_member("size", futures_size(r.size, r.side));
        w.lit(R"(,"price":)").decimal_text(r.price);
        w.text_member("tif", tif_text(r.time_in_force));
        w.text_member("text", r.client_order_id);
        if (r.reduce_only) w.lit(R"(,"reduce_only":true)");
        w.lit("}");
    }
    return request_frame(c, "futures.order_place", req_id, p, now_s, true, true);
}

std::string futures_order_cancel(const GateioCredential& c, std::string_view req_id, std::string_view client_order_id,
                                 std::int64_t now_s) {
    std::string& p = param_buffer();
    p.push_back('{');
    json_text::frame::text_member(p, "order_id", client_order_id, true);
    json_text::frame::text_member(p, "settle", "usdt");
    p.push_back('}');
    return request_frame(c, "futures.order_cancel", req_id, p, now_s, true);
}

std::string futures_order_amend(const GateioCredential& c, std::string_view req_id, const OrderRequest& r,
                                std::int64_t now_s) {
    std::string& p = param_buffer();
    p.push_back('{');
    json_text::frame::text_member(p, "order_id", r.client_order_id, true);
    json_text::frame::text_member(p, "settle", "usdt");
    decimal_member(p, "price", r.price);
    json_text::frame::int_member(p, "size", futures_size(r.size, r.side));
    p.push_back('}');
    return request_frame(c, "futures.order_amend", req_id, p, now_s, true, true);
}

std::string spot_order_place(const GateioCredential& c, std::string_view req_id, const OrderRequest& r,
                             std::string_view account, std::int64_t now_s) {
    std::string& p = param_buffer();
    {
        json_text::frame::Out w(p);
        w.lit("{").text_member("text", r.client_order_id, true);
        w.text_member("currency_pair", native(r.symbol));
        w.lit(R"(,"type":"limit")").text_member("account", account);
        w.text_member("side", r.side == primitives::Side::Buy ? "buy" : "sell");
        w.lit(R"(,"amount":)").decimal_text(r.size);
        w.lit(R"(,"price":)").decimal_text(r.price);
        w.text_member("time_in_force", tif_text(r.time_in_force));
        w.lit("}");
    }
    return request_frame(c, "spot.order_place", req_id, p, now_s, true, true);
}

std::string spot_order_cancel(const GateioCredential& c, std::string_view req_id, const primitives::Symbol& symbol,
                              std::string_view client_order_id, std::string_view account, std::int64_t now_s) {
    std::string& p = param_buffer();
    p.push_back('{');
    json_text::frame::text_member(p, "currency_pair", native(symbol), true);
    json_text::frame::text_member(p, "order_id", client_order_id);
    json_text::frame::text_member(p, "account", account);
    p.push_back('}');
    return request_frame(c, "spot.order_cancel", req_id, p, now_s, true);
}

std::string spot_order_amend(const GateioCredential& c, std::string_view req_id, const OrderRequest& r,
                             std::string_view account, std::int64_t now_s) {
    std::string& p = param_buffer();
    p.push_back('{');
    json_text::frame::text_member(p, "order_id", r.client_order_id, true);
    json_text::frame::text_member(p, "currency_pair", native(r.symbol));
    json_text::frame::text_member(p, "account", account);
    decimal_member(p, "amount", r.size);
    decimal_member(p, "price", r.price);
    p.push_back('}');
    return request_frame(c, "spot.order_amend", req_id, p, now_s, true, true);
}

std::string ping(bool spot, std::int64_t now_s) {
    std::string out = "{";
    json_text::frame::int_member(out, "time", now_s, true);
    json_text::frame::text_member(out, "channel", spot ? "spot.ping" : "futures.ping");
    out.push_back('}');
    return out;
}

std::string redact(std::string_view frame) {
    std::string out(frame);
    for (std::string_view key : {std::string_view("\"api_key\":\""), std::string_view("\"signature\":\"")}) {
        const auto at = out.find(key);
        if (at == std::string::npos) continue;
        const auto start = at + key.size();
        // The value ends at the next quote that is not escaped.
        std::size_t end = start;
        while (end < out.size() && out[end] != '"') end += out[end] == '\\' ? 2 : 1;
        if (end > out.size()) end = out.size();
        out.replace(start, end - start, "***");
    }
    return out;
}

// ---- replies ----

namespace {

const bj::object* member_object(const bj::object* o, std::string_view key) {
    if (o == nullptr) return nullptr;
    const bj::value* v = jr::field(*o, key);
    return v != nullptr ? v->if_object() : nullptr;
}

}  // namespace

std::optional<std::string_view> reply_id(const bj::value& reply) {
    const bj::object* o = reply.if_object();
    if (o == nullptr) return std::nullopt;
    for (std::string_view key : {"request_id", "requestId", "id"}) {
        if (auto t = jr::text_field(*o, key)) return t;
    }
    return std::nullopt;
}

std::optional<std::string_view> header_channel(const bj::value& reply) {
    const bj::object* h = member_object(reply.if_object(), "header");
    return h != nullptr ? jr::text_field(*h, "channel") : std::nullopt;
}

std::optional<std::string_view> header_status(const bj::value& reply) {
    const bj::object* h = member_object(reply.if_object(), "header");
    return h != nullptr ? jr::text_field(*h, "status") : std::nullopt;
}

std::string reply_label(const bj::value& reply) {
    const bj::object* errs = member_object(member_object(reply.if_object(), "data"), "errs");
    return errs != nullptr ? std::string(jr::text_field(*errs, "label").value_or("")) : std::string();
}

std::string reply_message(const bj::value& reply) {
    const bj::object* data = member_object(reply.if_object(), "data");
    const bj::object* errs = member_object(data, "errs");
    if (errs != nullptr) {
        if (auto m = jr::text_field(*errs, "message")) return std::string(*m);
        if (auto d = jr::text_field(*errs, "detail")) return std::string(*d);
    }
    if (data != nullptr) {
        if (auto m = jr::text_field(*data, "message")) return std::string(*m);
    }
    return std::string();
}

Reply parse_response(const bj::value& reply) {
    const bj::object* o = reply.if_object();
    const bj::object* data = member_object(o, "data");
    const auto is_true = [](const bj::object* obj) {
        return obj != nullptr && jr::boolean_field(*obj, "ack") == std::optional<bool>(true);
    };
    if (is_true(o) || is_true(data)) return Reply{Reply::Kind::Ack, std::nullopt};
    const auto status = header_status(reply);
    const bj::value* errs = data != nullptr ? jr::field(*data, "errs") : nullptr;
    const bool no_errs = errs == nullptr || errs->is_null();
    if (status == std::optional<std::string_view>("200") && no_errs) return Reply{Reply::Kind::Accepted, std::nullopt};
    std::string label = reply_label(reply);
    // Neither a status nor a refusal we can read: the outcome is unknown, never an acceptance.
    const std::int32_t code = status ? utils::int32_or_zero(*status) : 0;
    if (label.empty() && (!status || (code == 0 && *status != "0"))) {
        return Reply{Reply::Kind::Rejected, ApiError::parse("order reply without status code")};
    }
    return Reply{Reply::Kind::Rejected, corvanite::gateio::map_error_label(code, label, reply_message(reply))};
}

}  // namespace corvanite::ws_api::gateio::msg
