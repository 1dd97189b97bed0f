// Parameter readers and the ticket-record rules every method shares.
#include <algorithm>
#include <limits>

#include <boost/json.hpp>

#include "exchange_lib/json_text/json_text.hpp"
#include "executor/daemon/methods.hpp"

namespace corvanite::daemon::rpc_server {

namespace json = boost::json;

const json::object& params_of(const Req& req) {
    static const json::object empty;
    if (const auto* o = req.params.if_object()) return *o;
    return empty;
}

std::optional<Reply> params_not_an_object(const Req& req) {
    if (!req.params_given || req.params.is_object()) return std::nullopt;
    return error_reply(req.id, kInvalidParams,
                       "params must be an object of named members, e.g. {\"symbol\": \"BTCUSDT\"}");
}

std::string shown(std::string_view text) { return json_text::shown(text); }

std::optional<std::string_view> text_param(const json::object& o, std::string_view key) {
    const json::value* v = o.if_contains(key);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return std::string_view(v->get_string());
}

namespace {
std::optional<std::int64_t> int_value(const json::value* v) {
    // Integers of 2^63 and above are held as uint64 and have no signed value.
    if (v != nullptr && v->is_int64()) return v->get_int64();
    return std::nullopt;
}
}  // namespace

std::optional<std::int64_t> int_param(const json::object& o, std::string_view key) {
    return int_value(o.if_contains(key));
}

std::int64_t limit_param(const json::object& o) { return int_param(o, "limit").value_or(100); }

void apply_limit(std::vector<json::value>& list, std::int64_t limit) {
    if (limit >= 0 && static_cast<std::uint64_t>(limit) < list.size()) list.resize(static_cast<std::size_t>(limit));
}

bool text_member_is(const json::object& o, std::string_view key, std::string_view value) {
    const json::value* v = o.if_contains(key);
    return v != nullptr && v->is_string() && v->get_string() == value;
}

bool is_active(const json::object& r) { return text_member_is(r, "status", "NEW") || text_member_is(r, "status", "OPEN"); }
bool is_terminal(const json::object& r) {
    return text_member_is(r, "status", "COMPLETE") || text_member_is(r, "status", "CANCEL");
}

std::int64_t int_member(const json::object& o, std::string_view key, std::int64_t fallback) {
    return int_value(o.if_contains(key)).value_or(fallback);
}

namespace {

void sort_by(std::vector<json::value>& records, std::string_view key) {
    std::vector<std::pair<std::int64_t, json::value>> keyed;
    keyed.reserve(records.size());
    for (auto& v : records) {
        const auto* o = v.if_object();
        keyed.emplace_back(o != nullptr ? int_member(*o, key) : 0, std::move(v));
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t i = 0; i < keyed.size(); ++i) records[i] = std::move(keyed[i].second);
}

}  // namespace

void sort_by_last_update_time_ms(std::vector<json::value>& records) { sort_by(records, "last_update_time_ms"); }
void sort_by_complete_ts_ms(std::vector<json::value>& records) { sort_by(records, "complete_ts_ms"); }

void set_member(json::object& o, std::string_view key, json::value v) {
    // object::operator[] keeps an existing member's place and appends a new one.
    o[key] = std::move(v);
}

}  // namespace corvanite::daemon::rpc_server
