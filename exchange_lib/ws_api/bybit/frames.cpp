#include "exchange_lib/ws_api/bybit/frames.hpp"

#include <charconv>

#include "exchange_lib/api/bybit/sign.hpp"
#include "exchange_lib/json_text/frame_writer.hpp"
#include "exchange_lib/json_text/json_text.hpp"
#include "exchange_lib/json_text/venue_decimal.hpp"
#include "exchange_lib/utils/round.hpp"

namespace corvanite::ws_api::bybit::msg {

namespace {

using json_text::frame::append_int;

void append_header(std::string& out, std::int64_t now_ms) {
    out.append(R"({"X-BAPI-TIMESTAMP":")");
    append_int(out, now_ms);
    out.append(R"(","X-BAPI-RECV-WINDOW":")");
    out.append(corvanite::bybit::kRecvWindow);
    out.append(R"(","Referer":")");
    out.append(kBrokerCode);
    out.append("\"}");
}

// {"reqId":..,"header":{..},"op":..,"args":[{  — the caller writes the args and closes.
void open_frame(json_text::frame::Out& w, std::string_view req_id, std::string_view op, bool spot, std::string_view symbol,
                std::int64_t now_ms) {
    w.lit("{").text_member("reqId", req_id, true);
    w.lit(R"(,"header":{"X-BAPI-TIMESTAMP":")").integer(now_ms).lit(R"(","X-BAPI-RECV-WINDOW":")");
    w.raw(corvanite::bybit::kRecvWindow).lit(R"(","Referer":")").raw(kBrokerCode).lit("\"}");
    w.text_member("op", op).lit(R"(,"args":[{)");
    w.text_member("category", spot ? "spot" : "linear", true).text_member("symbol", symbol);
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
    json_text::append_venue_decimal(out, v);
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
    std::string out;
    append_header(out, now_ms);
    return out;
}

std::string order_create(std::string_view req_id, const OrderRequest& order, std::string_view native_symbol, bool spot,
                         std::int64_t now_ms) {
    std::string out = json_text::frame::take_buffer(400);
    {
        json_text::frame::Out w(out);
        open_frame(w, req_id, "order.create", spot, native_symbol, now_ms);
        w.text_member("side", order.side == primitives::Side::Sell ? "Sell" : "Buy");
        w.lit(R"(,"orderType":"Limit","qty":)").decimal_text(order.size);
        w.lit(R"(,"price":)").decimal_text(order.price);
        w.text_member("timeInForce", time_in_force_text(order.time_in_force));
        w.text_member("orderLinkId", order.client_order_id);
        if (!spot) {
            w.lit(R"(,"positionIdx":0)");
            if (order.reduce_only) w.lit(R"(,"reduceOnly":true)");
        }
        w.lit("}]}");
    }
    return out;
}

std::string order_cancel(std::string_view req_id, std::string_view client_order_id, std::string_view native_symbol,
                         bool spot, std::int64_t now_ms) {
    std::string out = json_text::frame::take_buffer(400);
    {
        json_text::frame::Out w(out);
        open_frame(w, req_id, "order.cancel", spot, native_symbol, now_ms);
        w.text_member("orderLinkId", client_order_id).lit("}]}");
    }
    return out;
}

std::string order_amend(std::string_view req_id, std::string_view client_order_id, std::string_view native_symbol,
                        double new_price, double new_size, bool spot, std::int64_t now_ms) {
    std::string out = json_text::frame::take_buffer(400);
    {
        json_text::frame::Out w(out);
        open_frame(w, req_id, "order.amend", spot, native_symbol, now_ms);
        w.text_member("orderLinkId", client_order_id);
        w.lit(R"(,"qty":)").decimal_text(new_size);
        w.lit(R"(,"price":)").decimal_text(new_price);
        w.lit("}]}");
    }
    return out;
}

}  // namespace corvanite::ws_api::bybit::msg
