// ticket.place, ticket.query, ticket.cancel, ticket.cancel_all and tca.query: all work on the
// daemon's one ticket table.
#include <cmath>

#include <boost/json.hpp>

#include "exchange_lib/log/log.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "exchange_lib/utils/text.hpp"
#include "executor/daemon/methods.hpp"
#include "executor/ticket_manager.hpp"

namespace corvanite::daemon::rpc_server {

namespace json = boost::json;

namespace {

constexpr std::int64_t kMinTimeConstraint = 60000;
// A client's cancel reads as the executor writes it once carried out: one reason everywhere.
const std::string_view kUserCancelReason = ticket_manager::cancel_reason_text(ticket_manager::CancelReason::External);
constexpr std::int64_t kMaxTimeConstraint = 86400000;
constexpr std::int64_t kDefaultTimeConstraint = 300000;

// A placement's values as the daemon holds them: each either absent, or present and usable.
// A value present but of the wrong type, not finite or out of range is an error naming the
// field; it never falls back to a default and is never called missing.
struct PlaceValues {
    std::string exchange;
    std::string symbol;
    std::string strategy;
    double target = 0.0;
    std::int64_t time_constraint = kDefaultTimeConstraint;
    // Sent to the executor in place of the caller's value: an integral float it would not read.
    std::optional<std::int64_t> time_constraint_rewritten;
};

struct PlaceError {
    std::int64_t code;
    std::string message;
};

// Present but not a string: an error naming the field.
std::optional<PlaceError> text_value(const json::object& p, std::string_view key, std::string_view what,
                                     std::optional<std::string>& out) {
    const json::value* v = p.if_contains(key);
    if (v == nullptr) return std::nullopt;
    if (!v->is_string())
        return PlaceError{kInvalidParams, std::string(key) + " must be a string: " + std::string(what)};
    out = std::string(v->get_string());
    return std::nullopt;
}

std::optional<double> finite_number(const json::value& v) {
    double d = 0.0;
    if (v.is_double()) d = v.get_double();
    else if (v.is_int64()) d = static_cast<double>(v.get_int64());
    else if (v.is_uint64()) d = static_cast<double>(v.get_uint64());
    else return std::nullopt;
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

// Whole milliseconds within the allowed range; a float is taken when it is a whole number.
// Text, bool, null and integers beyond the signed range are not.
std::optional<std::int64_t> time_constraint_value(const json::value& v) {
    const auto in_range = [](double ms) { return ms >= kMinTimeConstraint && ms <= kMaxTimeConstraint; };
    if (v.is_int64() && in_range(static_cast<double>(v.get_int64()))) return v.get_int64();
    if (v.is_double() && in_range(v.get_double()) && std::trunc(v.get_double()) == v.get_double())
        return static_cast<std::int64_t>(v.get_double());
    return std::nullopt;
}

tl::expected<PlaceValues, PlaceError> read_place_values(const json::object& p, const StatePtr& state) {
    PlaceValues out;
    std::optional<std::string> text;
    if (auto e = text_value(p, "exchange", "an exchange entry name", text)) return tl::unexpected(*e);
    if (!text) return tl::unexpected(PlaceError{kInvalidParams, "missing exchange"});
    out.exchange = std::move(*text);
    if (!state->has_entry(out.exchange))
        return tl::unexpected(PlaceError{kInvalidParams, "exchange not configured: " + shown(out.exchange)});
    text.reset();
    if (auto e = text_value(p, "symbol", "the venue's own symbol, e.g. BTCUSDT", text)) return tl::unexpected(*e);
    if (!text) return tl::unexpected(PlaceError{kInvalidParams, "missing symbol"});
    out.symbol = std::move(*text);
    text.reset();
    constexpr std::string_view kStrategies = "\"maker\", \"taker\" or \"twap\"";
    if (auto e = text_value(p, "strategy", kStrategies, text)) return tl::unexpected(*e);
    const bool has_strategy = text.has_value();
    out.strategy = text.value_or("");

    const json::value* target = p.if_contains("target_position");
    if (target == nullptr) return tl::unexpected(PlaceError{kInvalidParams, "missing target_position"});
    const auto number = finite_number(*target);
    if (!number) return tl::unexpected(PlaceError{kInvalidParams, "target_position must be a finite number"});
    out.target = *number;

    if (const json::value* tc = p.if_contains("time_constraint_ms")) {
        const auto ms = time_constraint_value(*tc);
        if (!ms) {
            return tl::unexpected(PlaceError{kInvalidParams, "time_constraint_ms must be whole milliseconds in " +
                                                                 std::to_string(kMinTimeConstraint) + ".." +
                                                                 std::to_string(kMaxTimeConstraint)});
        }
        out.time_constraint = *ms;
        if (!tc->is_int64()) out.time_constraint_rewritten = *ms;
    }
    if (!has_strategy)
        return tl::unexpected(PlaceError{kInvalidParams, "missing strategy: " + std::string(kStrategies)});
    if (out.strategy != "maker" && out.strategy != "taker" && out.strategy != "twap") {
        return tl::unexpected(PlaceError{
            kInvalidParams, "invalid strategy: " + shown(out.strategy) + " \u2014 must be " + std::string(kStrategies)});
    }
    return out;
}

bool symbol_listed(const StatePtr& state, const std::string& exchange, std::string_view symbol, bool& has_list) {
    const std::string wanted = utils::to_upper(symbol);
    std::lock_guard lock(state->readiness->lists_mutex);
    auto it = state->readiness->instrument_lists.find(exchange);
    has_list = it != state->readiness->instrument_lists.end();
    if (!has_list) return false;
    for (const auto& s : it->second) {
        if (utils::to_upper(s) == wanted) return true;
    }
    return false;
}

json::object new_record(const std::string& id, std::string_view exchange, std::string_view symbol,
                        std::string_view strategy, double target, std::int64_t time_constraint, std::int64_t now) {
    json::object r;
    r["ticket_id"] = id;
    r["status"] = "NEW";
    r["exchange"] = exchange;
    r["symbol"] = symbol;
    r["strategy"] = strategy;
    r["target_position"] = target;
    r["init_position"] = nullptr;
    r["executed_position"] = 0.0;
    r["time_constraint_ms"] = time_constraint;
    r["start_time_ms"] = nullptr;
    r["last_update_time_ms"] = now;
    r["is_expired"] = false;
    r["cancel_reason"] = nullptr;
    return r;
}

// The executor turned the new ticket down and said so in its answer.
bool declined(const json::value& answer) {
    const json::object* o = answer.if_object();
    return o != nullptr && text_member_is(*o, "status", "CANCEL");
}

// A value the executor found unusable, as its answer names it: a target no order could state.
std::optional<std::string> invalid_params(const json::value& answer) {
    const json::object* o = answer.if_object();
    const json::value* why = o == nullptr ? nullptr : o->if_contains("invalid_params");
    if (why == nullptr || !why->is_string()) return std::nullopt;
    return std::string(why->get_string());
}

// The ticket the executor replaced with the new one, as its answer names it.
std::optional<std::string> replaced_by_answer(const json::value& answer) {
    const json::object* o = answer.if_object();
    if (o == nullptr) return std::nullopt;
    const json::value* id = o->if_contains("superseded_ticket_id");
    if (id == nullptr || !id->is_string()) return std::nullopt;
    return std::string(id->get_string());
}

// After the executor took the new ticket and named the one it replaced.
bool mark_superseded(const StatePtr& state, const std::string& old_id) {
    bool superseded = false;
    const std::int64_t now = utils::now_ms();
    state->tickets->update(old_id, [&](json::object& r) {
        if (text_member_is(r, "status", "OPEN")) {
            r["status"] = "CANCEL";
            r["cancel_reason"] = "superseded";
            r["last_update_time_ms"] = now;
            superseded = true;
        } else {
            // The executor's own record of the supersession, written before it answered.
            superseded = text_member_is(r, "status", "CANCEL") && text_member_is(r, "cancel_reason", "superseded");
        }
    });
    return superseded;
}

json::object record_copy(const StatePtr& state, const std::string& id, const json::object& fallback) {
    return state->tickets->get(id).value_or(fallback);
}

// {"<key>": [...], "count": n}
Reply list_reply(const Req& req, std::string_view key, std::vector<json::value> kept) {
    json::object out;
    const auto count = static_cast<std::int64_t>(kept.size());
    out[key] = json::array(std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
    out["count"] = count;
    return ok_reply(req.id, std::move(out));
}

}  // namespace

Task<Reply> ticket_place(Req req, StatePtr state) {
    if (auto refused = params_not_an_object(req)) co_return std::move(*refused);
    const json::object& p = params_of(req);
    auto values = read_place_values(p, state);
    if (!values) co_return error_reply_owned(req.id, values.error().code, std::move(values.error().message));
    const std::string& exchange = values->exchange;
    const std::string& symbol = values->symbol;
    if (!state->readiness->is_ready(exchange)) {
        co_return error_reply_owned(req.id, kFailed,
                                    exchange +
                                        " not ready \u2014 executor still warming up; poll `system.status` until "
                                        "ready_exchanges contains it");
    }
    bool has_list = false;
    const bool listed = symbol_listed(state, exchange, symbol, has_list);
    if (!has_list) co_return error_reply_owned(req.id, kFailed, exchange + " instrument list not populated yet");
    if (!listed) {
        co_return error_reply_owned(req.id, kInvalidParams,
                                    "symbol " + shown(symbol) + " not listed on " + exchange +
                                        " \u2014 use `corvanite check instrument <substring>` to discover the "
                                        "native symbol format");
    }

    const std::int64_t now = utils::now_ms();
    const std::string id = state->next_ticket_id();
    const json::object record =
        new_record(id, exchange, symbol, values->strategy, values->target, values->time_constraint, now);

    json::object payload = p;
    payload["ticket_id"] = id;
    if (values->time_constraint_rewritten) payload["time_constraint_ms"] = *values->time_constraint_rewritten;
    auto shared = events::make_json(std::move(payload));
    const RequestBuilder build = [shared](events::RpcReplySender tx) {
        return events::RpcRequest(events::rpc::TicketPlace{shared, std::move(tx)});
    };
    std::optional<std::string> older;
    SentRequest sent;
    {
        // Recorded and sent in one step: a cancel that counts this ticket reaches the executor
        // after its placement, never before it.
        const auto order = co_await state->ticket_order.acquire();
        // The older ticket stays as it is until the executor has taken the new one: when it
        // declines the newcomer, the older one goes on trading, and its record must say so.
        // The executor takes "ethbtc" and "ETHBTC" for one instrument, so the table does too.
        older = state->tickets->insert_replacing(id, record);
        sent = send_request(state, exchange, build);
    }
    ExecutorAnswer answer = co_await answer_of(std::move(sent), state->limits.executor_wait);

    if (answer.kind == ExecutorAnswer::Ok) {
        // Refused as the values checked above are, and kept nowhere; the older ticket goes on.
        if (auto why = invalid_params(answer.value)) {
            state->tickets->erase(id);
            co_return error_reply_owned(req.id, kInvalidParams, std::move(*why));
        }
        if (declined(answer.value)) {
            json::object out = record_copy(state, id, record);
            const auto still = older ? state->tickets->get(*older) : std::nullopt;
            if (still && is_active(*still)) {
                const json::value* reason = out.if_contains("cancel_reason");
                const std::string why = reason != nullptr && reason->is_string() ? std::string(reason->get_string())
                                                                                 : std::string("declined");
                log::info(kServerTarget, "ticket declined, the older ticket goes on",
                          {{"ticket_id", id}, {"reason", why}, {"older_id", *older}});
                out["_note"] = "declined (" + why + "): ticket " + *older + " on " + symbol + " goes on unchanged";
            }
            co_return ok_reply(req.id, std::move(out));
        }
        const std::optional<std::string> replaced = replaced_by_answer(answer.value);
        const bool superseded = replaced && mark_superseded(state, *replaced);
        if (superseded) {
            log::info(kServerTarget, "auto-superseded ticket", {{"old_id", *replaced}, {"ticket_id", id}});
            log::info(kServerTarget, "placed ticket (superseded previous)",
                      {{"ticket_id", id}, {"exchange", exchange}, {"symbol", symbol}});
        }
        json::object out = record_copy(state, id, record);
        if (superseded) out["_superseded_ticket_id"] = *replaced;
        co_return ok_reply(req.id, std::move(out));
    }
    if (answer.kind == ExecutorAnswer::Err) {
        // A ticket the daemon reports as failed must never trade; the older one was never touched.
        state->tickets->erase(id);
        if (answer.error == "executor timed out") {
            json::object cancel;
            cancel["ticket_id"] = id;
            forward_ticket_cancel(state, exchange, std::move(cancel));
        }
        co_return error_reply_owned(req.id, kFailed, "executor rejected ticket: " + answer.error);
    }
    // No executor to take it: the ticket is kept as rejected.
    const std::int64_t at = utils::now_ms();
    state->tickets->update(id, [&](json::object& r) {
        r["status"] = "CANCEL";
        r["cancel_reason"] = "rejected";
        r["last_update_time_ms"] = at;
    });
    co_return ok_reply(req.id, record_copy(state, id, record));
}

Reply ticket_query(const Req& req, const StatePtr& state) {
    const json::object& p = params_of(req);
    const auto ticket_id = text_param(p, "ticket_id");
    const auto status = text_param(p, "status");
    const auto symbol = text_param(p, "symbol");
    const auto from_ms = int_param(p, "from_ms");
    const auto to_ms = int_param(p, "to_ms");
    const std::int64_t limit = limit_param(p);

    std::vector<json::value> kept = state->tickets->newest(ticket_table::TicketTable::Query{
        .ticket_id = ticket_id, .status = status, .symbol = symbol, .from_ms = from_ms, .to_ms = to_ms, .limit = limit});
    return list_reply(req, "tickets", std::move(kept));
}

Task<Reply> ticket_cancel(Req req, StatePtr state) {
    if (auto refused = params_not_an_object(req)) co_return std::move(*refused);
    const json::object& p = params_of(req);
    const auto ticket_id = text_param(p, "ticket_id");
    const auto symbol = text_param(p, "symbol");
    const auto exchange = text_param(p, "exchange");
    json::object out;

    if (ticket_id) {
        enum { Missing, Terminal, Canceled } outcome = Missing;
        std::optional<std::string> entry;
        const std::int64_t now = utils::now_ms();
        // Marked and sent in one step, after any placement already recorded.
        const auto order = co_await state->ticket_order.acquire();
        state->tickets->update(*ticket_id, [&](json::object& r) {
            if (is_terminal(r)) {
                outcome = Terminal;
                return;
            }
            if (auto ex = text_param(r, "exchange")) entry = std::string(*ex);
            r["status"] = "CANCEL";
            r["cancel_reason"] = kUserCancelReason;
            r["last_update_time_ms"] = now;
            outcome = Canceled;
        });
        if (outcome == Missing) co_return error_reply(req.id, kTicketNotFound, "ticket not found");
        if (outcome == Terminal) {
            out["canceled"] = 0;
            out["already_terminal"] = true;
            co_return ok_reply(req.id, std::move(out));
        }
        if (entry) forward_ticket_cancel(state, *entry, p);
        out["ok"] = true;
        out["canceled"] = 1;
        co_return ok_reply(req.id, std::move(out));
    }
    if (!symbol && !exchange) co_return error_reply(req.id, kInvalidParams, "missing ticket_id, symbol, or exchange");

    const auto order = co_await state->ticket_order.acquire();
    const auto ended = state->tickets->end_active(exchange, symbol, kUserCancelReason, utils::now_ms());
    co_await pause_before_forwarding_cancel(state);
    for (const auto& entry : ended.entries) forward_ticket_cancel(state, entry, p);
    out["ok"] = true;
    out["canceled"] = static_cast<std::int64_t>(ended.count);
    co_return ok_reply(req.id, std::move(out));
}

Task<Reply> ticket_cancel_all(Req req, StatePtr state) {
    const auto order = co_await state->ticket_order.acquire();
    const auto ended = state->tickets->end_active(std::nullopt, std::nullopt, kUserCancelReason, utils::now_ms());
    co_await pause_before_forwarding_cancel(state);
    for (auto& [name, route] : state->routes()) {
        send_only(route, [](events::RpcReplySender tx) {
            return events::RpcRequest(events::rpc::TicketCancelAll{std::move(tx)});
        });
    }
    json::object out;
    out["ok"] = true;
    out["canceled"] = static_cast<std::int64_t>(ended.count);
    co_return ok_reply(req.id, std::move(out));
}

Reply tca_query(const Req& req, const StatePtr& state) {
    const json::object& p = params_of(req);
    const auto ticket_id = text_param(p, "ticket_id");
    const auto symbol = text_param(p, "symbol");
    const auto from_ms = int_param(p, "from_ms");
    const auto to_ms = int_param(p, "to_ms");
    const std::int64_t limit = limit_param(p);

    std::vector<json::value> kept = state->tickets->newest_tca(ticket_table::TicketTable::Query{
        .ticket_id = ticket_id, .symbol = symbol, .from_ms = from_ms, .to_ms = to_ms, .limit = limit});
    return list_reply(req, "tca", std::move(kept));
}

}  // namespace corvanite::daemon::rpc_server
