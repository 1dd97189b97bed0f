#include "exchange_lib/ws_api/deribit/msg.hpp"

#include <cmath>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/deribit/rest.hpp"
#include "exchange_lib/json_text/frame_writer.hpp"
#include "exchange_lib/json_text/json_text.hpp"
#include "exchange_lib/json_text/venue_decimal.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"
#include "exchange_lib/utils/round.hpp"

namespace corvanite::ws_api::deribit::msg {

namespace fw = corvanite::json_text::frame;

namespace {

using fw::key;
using fw::text_member;

void open_frame(std::string& out, std::string_view id, std::string_view method) {
    out.append(R"({"jsonrpc":"2.0")");
    text_member(out, "id", id);
    text_member(out, "method", method);
    out.append(",\"params\":{");
}

void open_frame(fw::Out& w, std::string_view id, std::string_view method) {
    w.lit(R"({"jsonrpc":"2.0")").text_member("id", id).text_member("method", method).lit(R"(,"params":{)");
}

// A price or amount as a bare number; null for one that is not finite.
void number_member(fw::Out& w, std::string_view k, double v) {
    w.key(k);
    if (!std::isfinite(v)) {
        w.lit("null");
        return;
    }
    w.decimal(v);
}

void post_only_members(fw::Out& w, bool post_only) {
    if (post_only) {
        w.lit(R"(,"post_only":true,"reject_post_only":true)");
    } else {
        w.lit(R"(,"post_only":false)");
    }
}

// The instrument name of the last order on this thread: orders come in runs on one
// instrument, and a perpetual's name is too long to be built without an allocation.
const std::string& instrument_name(const primitives::Symbol& symbol, InstrumentKind kind) {
    struct Last {
        primitives::Symbol symbol;
        InstrumentKind kind{};
        std::string name;
    };
    thread_local Last last;
    if (last.name.empty() || last.kind != kind || !(last.symbol == symbol)) {
        last.name = exchange::deribit::symbol_to_native(symbol, kind);
        last.symbol = symbol;
        last.kind = kind;
    }
    return last.name;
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

std::string place_order(std::string_view id, const OrderRequest& order, InstrumentKind kind,
                        std::int64_t valid_until_ms) {
    std::string out = fw::take_buffer(256);
    {
        fw::Out w(out);
        open_frame(w, id, order.side == primitives::Side::Buy ? "private/buy" : "private/sell");
        w.text_member("instrument_name", instrument_name(order.symbol, kind), true);
        number_member(w, "amount", order.size);
        w.lit(R"(,"type":"limit")");
        number_member(w, "price", order.price);
        w.text_member("time_in_force", time_in_force(order.time_in_force));
        post_only_members(w, order.time_in_force == primitives::TimeInForce::PostOnly);
        w.text_member("label", order.client_order_id);
        if (kind != InstrumentKind::Spot && order.reduce_only) w.lit(R"(,"reduce_only":true)");
        w.lit(R"(,"valid_until":)").integer(valid_until_ms);
        w.lit("}}");
    }
    return out;
}

std::string edit(std::string_view id, std::string_view order_id, const OrderRequest& order, InstrumentKind kind,
                 std::int64_t valid_until_ms) {
    std::string out = fw::take_buffer(192);
    {
        fw::Out w(out);
        open_frame(w, id, "private/edit");
        w.text_member("order_id", order_id, true);
        number_member(w, "amount", order.size);
        number_member(w, "price", order.price);
        post_only_members(w, order.time_in_force == primitives::TimeInForce::PostOnly);
        if (kind != InstrumentKind::Spot && order.reduce_only) w.lit(R"(,"reduce_only":true)");
        w.lit(R"(,"valid_until":)").integer(valid_until_ms);
        w.lit("}}");
    }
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
