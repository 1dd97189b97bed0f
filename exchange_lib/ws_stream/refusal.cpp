#include "exchange_lib/ws_stream/refusal.hpp"

#include <boost/json/value.hpp>

#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/json_text/json_text.hpp"
#include "exchange_lib/log/log.hpp"

namespace corvanite::ws_stream {

namespace {

namespace bj = boost::json;
namespace jr = api::json_read;

constexpr std::string_view kRefusalTarget = "corvanite::ws_stream";

// The frame as an object, only when it holds `marker` (a member name data frames never carry).
std::optional<bj::object> answer_object(std::string_view frame, std::string_view marker) {
    if (frame.find(marker) == std::string_view::npos) return std::nullopt;
    auto parsed = json_text::parse(frame);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return std::move(parsed->as_object());
}

// A member as the venue wrote it: a text as is, a number or anything else as compact JSON.
std::string member_text(const bj::object& o, std::string_view key) {
    const bj::value* v = o.if_contains(key);
    if (v == nullptr || v->is_null()) return std::string();
    if (const bj::string* s = v->if_string()) return std::string(s->c_str(), s->size());
    return json_text::compact(*v);
}

bool text_is(const bj::object& o, std::string_view key, std::string_view want) {
    return jr::text_field(o, key) == std::optional<std::string_view>(want);
}

bool is_false(const bj::object& o, std::string_view key) {
    return jr::boolean_field(o, key) == std::optional<bool>(false);
}

// {"error":{"code":..,"msg"/"message":..}} as one refusal.
std::optional<Refusal> error_object(const bj::object& o) {
    const bj::value* e = o.if_contains("error");
    if (e == nullptr || e->is_null()) return std::nullopt;
    if (const bj::object* eo = e->if_object()) {
        std::string text = member_text(*eo, "msg");
        if (text.empty()) text = member_text(*eo, "message");
        return Refusal{member_text(*eo, "code"), std::move(text)};
    }
    return Refusal{std::string(), member_text(o, "error")};
}

}  // namespace

namespace refusal {

std::optional<Refusal> bybit(std::string_view frame) {
    auto o = answer_object(frame, "\"success\"");
    if (!o || !text_is(*o, "op", "subscribe") || !is_false(*o, "success")) return std::nullopt;
    return Refusal{std::string(), member_text(*o, "ret_msg")};
}

std::optional<Refusal> okx(std::string_view frame) {
    auto o = answer_object(frame, "\"event\"");
    if (!o || !text_is(*o, "event", "error")) return std::nullopt;
    return Refusal{member_text(*o, "code"), member_text(*o, "msg")};
}

std::optional<Refusal> gateio(std::string_view frame) {
    auto o = answer_object(frame, "\"error\"");
    if (!o || !text_is(*o, "event", "subscribe")) return std::nullopt;
    return error_object(*o);
}

std::optional<Refusal> bitget(std::string_view frame) {
    auto o = answer_object(frame, "\"event\"");
    if (!o || !text_is(*o, "event", "error")) return std::nullopt;
    return Refusal{member_text(*o, "code"), member_text(*o, "msg")};
}

std::optional<Refusal> kucoin(std::string_view frame) {
    auto o = answer_object(frame, "\"error\"");
    if (!o || !text_is(*o, "type", "error")) return std::nullopt;
    return Refusal{member_text(*o, "code"), member_text(*o, "data")};
}

std::optional<Refusal> hyperliquid(std::string_view frame) {
    auto o = answer_object(frame, "\"error\"");
    if (!o || !text_is(*o, "channel", "error")) return std::nullopt;
    return Refusal{std::string(), member_text(*o, "data")};
}

std::optional<Refusal> orderly(std::string_view frame) {
    auto o = answer_object(frame, "\"success\"");
    if (!o || !text_is(*o, "event", "subscribe") || !is_false(*o, "success")) return std::nullopt;
    return Refusal{std::string(), member_text(*o, "errorMsg")};
}

std::optional<Refusal> binance(std::string_view frame) {
    auto o = answer_object(frame, "\"error\"");
    if (!o || !o->contains("id")) return std::nullopt;
    return error_object(*o);
}

std::optional<Refusal> kraken_futures(std::string_view frame) {
    auto o = answer_object(frame, "\"event\"");
    if (!o) return std::nullopt;
    if (text_is(*o, "event", "error")) return Refusal{std::string(), member_text(*o, "message")};
    if (text_is(*o, "event", "subscribed_failed")) return Refusal{std::string(), member_text(*o, "feed")};
    return std::nullopt;
}

std::optional<Refusal> kraken_spot(std::string_view frame) {
    auto o = answer_object(frame, "\"success\"");
    if (!o || !text_is(*o, "method", "subscribe") || !is_false(*o, "success")) return std::nullopt;
    return Refusal{std::string(), member_text(*o, "error")};
}

std::optional<Refusal> deribit(std::string_view frame) {
    auto o = answer_object(frame, "\"error\"");
    if (!o || !o->contains("jsonrpc")) return std::nullopt;
    return error_object(*o);
}

}  // namespace refusal

std::int64_t give_up_refused(std::string_view stream, const Refusal& refusal) {
    log::warn(kRefusalTarget, "subscription refused, subscribing again after the reconnect delay",
              {{"stream", stream}, {"code", refusal.code}, {"msg", refusal.text}});
    return 0;
}

bool refused(std::optional<Refusal> (*reader)(std::string_view), std::string_view stream, std::string_view frame) {
    const std::optional<Refusal> r = reader(frame);
    if (!r) return false;
    give_up_refused(stream, *r);
    return true;
}

}  // namespace corvanite::ws_stream
