#include "exchange_lib/ws_api/okx/frames.hpp"

#include <charconv>

#include "exchange_lib/api/okx/sign.hpp"
#include "exchange_lib/json_text/json_text.hpp"
#include "exchange_lib/ws_api/frame_writer.hpp"

namespace corvanite::ws_api::okx::msg {

namespace {

using frame::int_member;
using frame::key;
using frame::text_member;

void decimal_member(std::string& out, std::string_view k, double v) {
    key(out, k);
    frame::append_decimal_text(out, v);
}

// {"id":..,"op":..,"args":[{  — the caller writes the args and closes with "}]}".
void open_frame(std::string& out, std::string_view req_id, std::string_view op) {
    out.push_back('{');
    text_member(out, "id", req_id, true);
    text_member(out, "op", op);
    out.append(",\"args\":[{");
}

}  // namespace

std::string_view ord_type(const primitives::TimeInForce& tif) {
    switch (tif.kind()) {
        case primitives::TimeInForce::Gtc: return "limit";
        case primitives::TimeInForce::Ioc: return "ioc";
        case primitives::TimeInForce::Fok: return "fok";
        case primitives::TimeInForce::PostOnly: return "post_only";
        case primitives::TimeInForce::Other: break;
    }
    return tif.other_text();
}

std::string login(const credential::OkxCredential& credential, std::int64_t epoch_s) {
    std::string out = R"({"op":"login","args":[{)";
    text_member(out, "apiKey", credential.api_key, true);
    text_member(out, "passphrase", credential.passphrase);
    text_member(out, "timestamp", std::to_string(epoch_s));
    text_member(out, "sign", corvanite::okx::sign_login(credential, epoch_s));
    out.append("}]}");
    return out;
}

std::string order(std::string_view req_id, const OrderRequest& request, std::int64_t inst_id_code,
                  std::string_view td_mode) {
    std::string out = frame::take_buffer(192);
    open_frame(out, req_id, "order");
    text_member(out, "clOrdId", request.client_order_id, true);
    int_member(out, "instIdCode", inst_id_code);
    text_member(out, "tdMode", td_mode);
    text_member(out, "ordType", ord_type(request.time_in_force));
    text_member(out, "side", request.side == primitives::Side::Buy ? "buy" : "sell");
    decimal_member(out, "sz", request.size);
    decimal_member(out, "px", request.price);
    if (request.reduce_only && td_mode != "cash") out.append(",\"reduceOnly\":true");
    out.append("}]}");
    return out;
}

std::string cancel_order(std::string_view req_id, std::string_view client_order_id, std::int64_t inst_id_code) {
    std::string out = frame::take_buffer(192);
    open_frame(out, req_id, "cancel-order");
    int_member(out, "instIdCode", inst_id_code, true);
    text_member(out, "clOrdId", client_order_id);
    out.append("}]}");
    return out;
}

std::string amend_order(std::string_view req_id, std::string_view client_order_id, std::int64_t inst_id_code,
                        double new_price, double new_size) {
    std::string out = frame::take_buffer(192);
    open_frame(out, req_id, "amend-order");
    text_member(out, "clOrdId", client_order_id, true);
    int_member(out, "instIdCode", inst_id_code);
    decimal_member(out, "newPx", new_price);
    decimal_member(out, "newSz", new_size);
    out.append("}]}");
    return out;
}

}  // namespace corvanite::ws_api::okx::msg
