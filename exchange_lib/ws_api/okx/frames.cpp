#include "exchange_lib/ws_api/okx/frames.hpp"

#include <charconv>

#include "exchange_lib/api/okx/sign.hpp"
#include "exchange_lib/json_text/frame_writer.hpp"
#include "exchange_lib/json_text/json_text.hpp"

namespace corvanite::ws_api::okx::msg {

namespace {

using json_text::frame::text_member;

// {"id":..,"op":..,"args":[{  — the caller writes the args and closes with "}]}".
void open_frame(json_text::frame::Out& w, std::string_view req_id, std::string_view op) {
    w.lit("{").text_member("id", req_id, true).text_member("op", op).lit(R"(,"args":[{)");
}

// The same with "expTime" (ms, as text) between "op" and "args".
void open_frame(json_text::frame::Out& w, std::string_view req_id, std::string_view op, std::int64_t exp_time_ms) {
    w.lit("{").text_member("id", req_id, true).text_member("op", op);
    w.lit(R"(,"expTime":")").integer(exp_time_ms).lit(R"(","args":[{)");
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
                  std::string_view td_mode, std::int64_t exp_time_ms) {
    std::string out = json_text::frame::take_buffer(224);
    {
        json_text::frame::Out w(out);
        open_frame(w, req_id, "order", exp_time_ms);
        w.text_member("clOrdId", request.client_order_id, true);
        w.int_member("instIdCode", inst_id_code);
        w.text_member("tdMode", td_mode);
        w.text_member("ordType", ord_type(request.time_in_force));
        w.text_member("side", request.side == primitives::Side::Buy ? "buy" : "sell");
        w.lit(R"(,"sz":)").decimal_text(request.size);
        w.lit(R"(,"px":)").decimal_text(request.price);
        if (request.reduce_only && td_mode != "cash") w.lit(R"(,"reduceOnly":true)");
        w.lit("}]}");
    }
    return out;
}

std::string cancel_order(std::string_view req_id, std::string_view client_order_id, std::int64_t inst_id_code) {
    std::string out = json_text::frame::take_buffer(192);
    {
        json_text::frame::Out w(out);
        open_frame(w, req_id, "cancel-order");
        w.int_member("instIdCode", inst_id_code, true);
        w.text_member("clOrdId", client_order_id);
        w.lit("}]}");
    }
    return out;
}

std::string amend_order(std::string_view req_id, std::string_view client_order_id, std::int64_t inst_id_code,
                        double new_price, double new_size, std::int64_t exp_time_ms) {
    std::string out = json_text::frame::take_buffer(224);
    {
        json_text::frame::Out w(out);
        open_frame(w, req_id, "amend-order", exp_time_ms);
        w.text_member("clOrdId", client_order_id, true);
        w.int_member("instIdCode", inst_id_code);
        w.lit(R"(,"newPx":)").decimal_text(new_price);
        w.lit(R"(,"newSz":)").decimal_text(new_size);
        w.lit("}]}");
    }
    return out;
}

}  // namespace corvanite::ws_api::okx::msg
