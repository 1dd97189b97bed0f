#include "exchange_lib/ws_api/deribit/msg.hpp"

#include <cmath>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/deribit/rest.hpp"
#include "exchange_lib/json_text/json_text.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"
#include "exchange_lib/utils/round.hpp"
#include "exchange_lib/ws_api/frame_writer.hpp"

namespace corvanite::ws_api::deribit::msg {

namespace fw = corvanite::ws_api::frame;

namespace {

using fw::key;
using fw::text_member;

void number_member(std::string& out, std::string_view k, double v) {
    key(out, k);
    if (!std::isfinite(v)) {
        out.append("null");
        return;
    }
    json_text::append_positional(out, utils::venue_decimal(v));
}

void bool_member(std::string& out, std::string_view k, bool v) {
    key(out, k);
    out.append(v ? "true" : "false");
}

void open_frame(std::string& out, std::string_view id, std::string_view method) {
    out.append(R"({"jsonrpc":"2.0")");
    text_member(out, "id", id);
    text_member(out, "method", method);
    out.append(",\"params\":{");
}

void post_only_members(std::string& out, bool post_only) {
    bool_member(out, "post_only", post_only);
    if (post_only) bool_member(out, "reject_post_only", true);
}

}  // namespace

std::string frame(std::string_view id, std::string_view method, std::string_view params) {
    std::string out;
    out.reserve(64 + params.size());
    out.append(R"({"jsonrpc":"2.0")");
    text_member(out, "id", id);
    text_member(out, "method", method);
    key(out, "params");
    out.append(params);
    out.push_back('}');
    return out;
}

std::string auth(std::string_view id, const credential::DeribitCredential& credential) {
    std::string out;
    open_frame(out, id, "public/auth");
    text_member(out, "grant_type", "client_credentials", true);
    text_member(out, "client_id", credential.client_id);
    text_member(out, "client_secret", credential.client_secret);
    out.append("}}");
    return out;
}

std::string refresh_auth(std::string_view id, std::string_view refresh_token) {
    std::string out;
    open_frame(out, id, "public/auth");
    text_member(out, "grant_type", "refresh_token", true);
    text_member(out, "refresh_token", refresh_token);
    out.append("}}");
    return out;
}

std::string set_heartbeat(std::string_view id, std::uint32_t interval_s) {
    std::string out;
    open_frame(out, id, "public/set_heartbeat");
    fw::int_member(out, "interval", interval_s, true);
    out.append("}}");
    return out;
}

std::string test(std::string_view id) { return frame(id, "public/test", "{}"); }

std::string_view time_in_force(const primitives::TimeInForce& tif) {
    switch (tif.kind()) {
        case primitives::TimeInForce::Ioc: return "immediate_or_cancel";
        case primitives::TimeInForce::Fok: return "fill_or_kill";
        default: return "good_til_cancelled";
    }
}

std::string place_order(std::string_view id, const OrderRequest& order, InstrumentKind kind) {
    std::string out = fw::take_buffer(256);
    open_frame(out, id, order.side == primitives::Side::Buy ? "private/buy" : "private/sell");
    key(out, "instrument_name", true);
    json_text::append_string(out, exchange::deribit::symbol_to_native(order.symbol, kind));
    number_member(out, "amount", order.size);
    text_member(out, "type", "limit");
    number_member(out, "price", order.price);
    text_member(out, "time_in_force", time_in_force(order.time_in_force));
    post_only_members(out, order.time_in_force == primitives::TimeInForce::PostOnly);
    text_member(out, "label", order.client_order_id);
    if (kind != InstrumentKind::Spot && order.reduce_only) bool_member(out, "reduce_only", true);
    out.append("}}");
    return out;
}

std::string edit(std::string_view id, std::string_view order_id, const OrderRequest& order, InstrumentKind kind) {
    std::string out = fw::take_buffer(192);
    open_frame(out, id, "private/edit");
    text_member(out, "order_id", order_id, true);
    number_member(out, "amount", order.size);
    number_member(out, "price", order.price);
    post_only_members(out, order.time_in_force == primitives::TimeInForce::PostOnly);
    if (kind != InstrumentKind::Spot && order.reduce_only) bool_member(out, "reduce_only", true);
    out.append("}}");
    return out;
}

std::string cancel_by_label(std::string_view id, std::string_view label) {
    std::string out = fw::take_buffer(128);
    open_frame(out, id, "private/cancel_by_label");
    text_member(out, "label", label, true);
    out.append("}}");
    return out;
}

ApiError map_order_error(std::int32_t code, std::string message) {
    if (code == 11044) return ApiError::order_not_found();  // not_open_order
    return corvanite::deribit::map_error_code(code, std::move(message));
}

ApiResult<boost::json::value> parse_result(const boost::json::object& reply) {
    const boost::json::value* error = reply.if_contains("error");
    if (error == nullptr || error->is_null()) {
        const boost::json::value* result = reply.if_contains("result");
        return result != nullptr ? *result : boost::json::value(nullptr);
    }
    auto e = corvanite::deribit::read_rpc_error(*error);
    return tl::unexpected(map_order_error(e.code, std::move(e.message)));
}

}  // namespace corvanite::ws_api::deribit::msg
