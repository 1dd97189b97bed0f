#include "exchange_lib/ws_api/bybit/frames.hpp"

#include <charconv>

#include "exchange_lib/api/bybit/sign.hpp"
#include "exchange_lib/json_text/json_text.hpp"
#include "exchange_lib/utils/round.hpp"
#include "exchange_lib/ws_api/frame_writer.hpp"

namespace corvanite::ws_api::bybit::msg {

namespace {

using frame::append_int;
using frame::key;
using frame::text_member;

// {"reqId":..,"header":{..},"op":..,"args":[{  — the caller writes the args and closes.
void open_frame(std::string& out, std::string_view req_id, std::string_view op, bool spot, std::string_view symbol,
                std::int64_t now_ms) {
    out.push_back('{');
    text_member(out, "reqId", req_id, true);
    key(out, "header");
    out.append(header(now_ms));
    text_member(out, "op", op);
    key(out, "args");
    out.append("[{");
    text_member(out, "category", spot ? "spot" : "linear", true);
    text_member(out, "symbol", symbol);
}

}  // namespace

std::string_view time_in_force_text(const primitives::TimeInForce& tif) {
    switch (tif.kind()) {
        case primitives::TimeInForce::Gtc: return "GTC";
        case primitives::TimeInForce::Ioc: return "IOC";
        case primitives::TimeInForce::Fok: return "FOK";
        case primitives::TimeInForce::PostOnly: return "PostOnly";
        case primitives::TimeInForce::Other: break;
    }
    return tif.other_text();
}

std::string decimal_text(double v) {
    std::string out;
    json_text::append_positional(out, utils::venue_decimal(v));
    return out;
}

std::string auth(const credential::BybitCredential& credential, std::int64_t window_ms, std::int64_t now_ms) {
    const std::int64_t expires = now_ms + window_ms;
    std::string out = R"({"op":"auth","args":[)";
    json_text::append_string(out, credential.api_key);
    out.push_back(',');
    append_int(out, expires);
    out.push_back(',');
    json_text::append_string(out, corvanite::bybit::sign_realtime(credential, expires));
    out.append("]}");
    return out;
}

std::string header(std::int64_t now_ms) {
    std::string out = R"({"X-BAPI-TIMESTAMP":")";
    append_int(out, now_ms);
    out.append(R"(","X-BAPI-RECV-WINDOW":")");
    out.append(corvanite::bybit::kRecvWindow);
    out.append(R"(","Referer":")");
    out.append(kBrokerCode);
    out.append("\"}");
    return out;
}

std::string order_create(std::string_view req_id, const OrderRequest& order, std::string_view native_symbol, bool spot,
                         std::int64_t now_ms) {
    std::string out = frame::take_buffer(400);
    open_frame(out, req_id, "order.create", spot, native_symbol, now_ms);
    text_member(out, "side", order.side == primitives::Side::Sell ? "Sell" : "Buy");
    text_member(out, "orderType", "Limit");
    key(out, "qty");
    frame::append_decimal_text(out, order.size);
    key(out, "price");
    frame::append_decimal_text(out, order.price);
    text_member(out, "timeInForce", time_in_force_text(order.time_in_force));
    text_member(out, "orderLinkId", order.client_order_id);
    if (!spot) {
        key(out, "positionIdx");
        out.push_back('0');
        if (order.reduce_only) {
            key(out, "reduceOnly");
            out.append("true");
        }
    }
    out.append("}]}");
    return out;
}

std::string order_cancel(std::string_view req_id, std::string_view client_order_id, std::string_view native_symbol,
                         bool spot, std::int64_t now_ms) {
    std::string out = frame::take_buffer(400);
    open_frame(out, req_id, "order.cancel", spot, native_symbol, now_ms);
    text_member(out, "orderLinkId", client_order_id);
    out.append("}]}");
    return out;
}

std::string order_amend(std::string_view req_id, std::string_view client_order_id, std::string_view native_symbol,
                        double new_price, double new_size, bool spot, std::int64_t now_ms) {
    std::string out = frame::take_buffer(400);
    open_frame(out, req_id, "order.amend", spot, native_symbol, now_ms);
    text_member(out, "orderLinkId", client_order_id);
    key(out, "qty");
    frame::append_decimal_text(out, new_size);
    key(out, "price");
    frame::append_decimal_text(out, new_price);
    out.append("}]}");
    return out;
}

}  // namespace corvanite::ws_api::bybit::msg
