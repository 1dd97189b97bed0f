#include "exchange_lib/api/orderly/user_events.hpp"

#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/json_text/json_text.hpp"
#include "exchange_lib/primitives/encoding.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"
#include "exchange_lib/utils/checked_int.hpp"

namespace corvanite::orderly::user {

namespace bj = boost::json;
namespace jr = api::json_read;
using primitives::Order;
using primitives::OrderStatus;
using primitives::TimeInForce;

namespace {

std::optional<double> num(const bj::object& o, std::string_view key) { return jr::number_or_text(jr::field(o, key)); }

std::string id_text(const bj::value* v) {
    if (auto t = jr::text(v)) return std::string(*t);
    if (auto i = jr::integer(v)) return jr::integer_text(*i);
    return {};
}

OrderStatus read_status(std::string_view s) {
    if (s == "NEW") return OrderStatus::New;
    if (s == "PARTIAL_FILLED") return OrderStatus::PartiallyFilled;
    if (s == "FILLED") return OrderStatus::Filled;
    if (s == "CANCELLED") return OrderStatus::Canceled;
    return OrderStatus::other(std::string(s));
}

// A report with an execution gives the order's new state first, then the execution itself: the
// order table and the position follow the state, TCA the execution.
void report(const bj::object& r, std::vector<events::ExecutorEvent>& out) {
    const auto native = jr::text_field(r, "symbol");
    auto symbol = native ? exchange::orderly::symbol_from_native(*native) : std::nullopt;
    if (!symbol) return;
    auto o = std::make_unique<Order>();
    o->symbol = std::move(*symbol);
    o->order_id = id_text(jr::field(r, "orderId"));
    o->client_order_id = id_text(jr::field(r, "clientOrderId"));
    o->side = jr::text_field(r, "side") == std::optional<std::string_view>("SELL") ? primitives::Side::Sell
                                                                                  : primitives::Side::Buy;
    o->size = num(r, "quantity").value_or(0.0);
    o->price = num(r, "price").value_or(0.0);
    o->status = read_status(jr::text_field(r, "status").value_or(""));
    const auto type = jr::text_field(r, "type").value_or("LIMIT");
    o->order_type = type == "MARKET" ? primitives::OrderType(primitives::OrderType::Market)
                                     : primitives::OrderType(primitives::OrderType::Limit);
    o->original_order_type = o->order_type;
    if (type == "POST_ONLY") {
        o->time_in_force = TimeInForce::PostOnly;
    } else if (type == "IOC") {
        o->time_in_force = TimeInForce::Ioc;
    } else if (type == "FOK") {
        o->time_in_force = TimeInForce::Fok;
    }
    o->filled_size = num(r, "totalExecutedQuantity").value_or(0.0);
    o->reduce_only = jr::boolean_field(r, "reduceOnly").value_or(false);
    // avgExecutedPrice is the documented name; avgPrice is read only in its absence.
    auto avg = num(r, "avgExecutedPrice");
    o->avg_price = (avg ? avg : num(r, "avgPrice")).value_or(0.0);
    const auto ts = num(r, "timestamp");
    o->last_update_ts_ms = ts ? utils::whole_int64(*ts).value_or(0) : 0;
    o->info_source = primitives::InfoSource::WebSocket;
    const double executed = num(r, "executedQuantity").value_or(0.0);
    if (executed > 0.0) {
        o->last_executed_size = executed;
        o->last_executed_price = num(r, "executedPrice").value_or(0.0);
        const auto fee = num(r, "fee");
        const auto asset = jr::text_field(r, "feeAsset");
        o->commission_size = fee.value_or(0.0);
        if (asset && !asset->empty()) o->commission_asset = primitives::Asset::lowercased(*asset);
        // A report that leaves out the fee (or its asset) names none: the trade costs the
        // account's rate until the trade list names it.
        o->commission_at_rate = !fee || (!o->commission_asset && *fee != 0.0);
        if (o->commission_at_rate) o->commission_size = 0.0;  // an amount in no asset is no fee
        o->trade_is_maker_side = jr::boolean_field(r, "maker").value_or(jr::boolean_field(r, "isMaker").value_or(false));
        o->trade_id = id_text(jr::field(r, "tradeId"));
        auto state = std::make_unique<Order>(*o);
        state->last_executed_size = 0.0;
        state->trade_id.clear();
        state->commission_at_rate = false;
        out.emplace_back(events::ev::OrderUpdate{std::move(state)});
        out.emplace_back(events::ev::OrderFill{std::move(o)});
        return;
    }
    out.emplace_back(events::ev::OrderUpdate{std::move(o)});
}

// A position push: one PositionUpdate per element of data.positions (a flat symbol comes with
// positionQty 0). Fills alone do not move the executor's position; without these it lagged a
// snapshot behind and the strategies kept trading against it.
void positions(const bj::object& frame, std::vector<events::ExecutorEvent>& out) {
    const bj::object* data = jr::field(frame, "data") != nullptr ? jr::field(frame, "data")->if_object() : nullptr;
    const bj::value* rows = data != nullptr ? jr::field(*data, "positions") : nullptr;
    const bj::array* list = rows != nullptr ? rows->if_array() : nullptr;
    if (list == nullptr) return;
    const auto frame_ts = num(frame, "ts");
    for (const bj::value& v : *list) {
        const bj::object* r = v.if_object();
        if (r == nullptr) continue;
        const auto native = jr::text_field(*r, "symbol");
        auto symbol = native ? exchange::orderly::symbol_from_native(*native) : std::nullopt;
        const auto size = num(*r, "positionQty");
        if (!symbol || !size) continue;
        primitives::Position p;
        p.size = *size;
        p.entry_price = num(*r, "averageOpenPrice").value_or(0.0);
        const auto ts = num(*r, "timestamp");
        p.update_ts_ms = utils::whole_int64(ts.value_or(frame_ts.value_or(0.0))).value_or(0);
        out.emplace_back(events::ev::PositionUpdate{std::move(*symbol), p});
    }
}

}  // namespace

std::string stream_url(std::string_view host, std::string_view account_id) {
    return std::string(host) + "/v2/ws/private/stream/" + std::string(account_id);
}

primitives::ApiResult<std::string> auth_frame(const OrderlySigner& signer, std::int64_t timestamp_ms) {
    if (!signer.key) return tl::unexpected(primitives::ApiError::parse("orderly key: " + signer.key.error()));
    const std::string ts = std::to_string(timestamp_ms);
    const auto sig = signer.key->sign(ts);
    std::string f = R"({"id":"auth","event":"auth","params":{"orderly_key":)";
    json_text::append_string(f, signer.public_key);
    f.append(R"(,"sign":)");
    json_text::append_string(f, encoding::base64_encode_urlsafe_nopad(encoding::Bytes(sig.data(), sig.size())));
    f.append(R"(,"timestamp":)");
    f.append(ts);  // a number, as the venue's own example sends it
    f.append("}}");
    return f;
}

std::optional<AuthAnswer> auth_answer(const bj::value& frame) {
    const bj::object* o = frame.if_object();
    if (o == nullptr || jr::text_field(*o, "event") != std::optional<std::string_view>("auth")) return std::nullopt;
    AuthAnswer a;
    a.accepted = jr::boolean_field(*o, "success") == std::optional<bool>(true);
    if (!a.accepted) {
        const bj::value* code = jr::field(*o, "code");
        a.msg = std::string(jr::text_field(*o, "errorMsg").value_or(jr::text_field(*o, "message").value_or("")));
        // The venue's stream errors carry only a text ("auth failed"); it stands in for the code.
        a.code = code != nullptr ? json_text::compact(*code) : a.msg;
    }
    return a;
}

std::string subscribe_frame() { return R"({"id":"executionreport","topic":"executionreport","event":"subscribe"})"; }
std::string position_subscribe_frame() { return R"({"id":"position","topic":"position","event":"subscribe"})"; }
std::string ping_frame() { return R"({"event":"ping"})"; }

std::vector<events::ExecutorEvent> dispatch(const bj::value& frame) {
    std::vector<events::ExecutorEvent> out;
    const bj::object* o = frame.if_object();
    if (o == nullptr) return out;
    const auto topic = jr::text_field(*o, "topic");
    if (topic == std::optional<std::string_view>("position")) {
        positions(*o, out);
        return out;
    }
    // "executionreport", or "executionreport@<broker>" for the one-broker topic.
    if (!topic || !(*topic == "executionreport" || topic->starts_with("executionreport@"))) return out;
    const bj::value* data = jr::field(*o, "data");
    if (data == nullptr) return out;
    if (const bj::array* many = data->if_array()) {
        for (const bj::value& v : *many) {
            if (const bj::object* r = v.if_object()) {
                report(*r, out);
            }
        }
    } else if (const bj::object* one = data->if_object()) {
        report(*one, out);
    }
    return out;
}

}  // namespace corvanite::orderly::user
