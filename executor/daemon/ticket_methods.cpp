// ticket.place, ticket.query, ticket.cancel, ticket.cancel_all and tca.query: all work on the
// daemon's one ticket table.
#include <limits>
#include <set>

#include <boost/json.hpp>

#include "exchange_lib/log/log.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "exchange_lib/utils/text.hpp"
#include "executor/daemon/methods.hpp"

namespace corvanite::daemon::rpc_server {

namespace json = boost::json;

namespace {

constexpr std::int64_t kMinTimeConstraint = 60000;
constexpr std::int64_t kMaxTimeConstraint = 86400000;
constexpr std::int64_t kDefaultTimeConstraint = 300000;

std::optional<double> number_param(const json::object& o, std::string_view key) {
    const json::value* v = o.if_contains(key);
    if (v == nullptr) return std::nullopt;
    if (v->is_double()) return v->get_double();
    if (v->is_int64()) return static_cast<double>(v->get_int64());
    if (v->is_uint64()) return static_cast<double>(v->get_uint64());
    return std::nullopt;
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

// The ticket's symbol matches as placement matches it: the venue's own spelling, any letter case.
bool symbol_member_is(const json::object& r, std::string_view symbol) {
    const json::value* s = r.if_contains("symbol");
    return s != nullptr && s->is_string() && utils::iequals(s->get_string(), symbol);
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

// What a supersession overwrote, so that it can be undone when the new ticket fails.
struct Superseded {
    std::string id;
    json::value status;
    json::value cancel_reason;
    json::value last_update;
};

void restore(const StatePtr& state, const Superseded& old) {
    state->tickets->update(old.id, [&](json::object& r) {
        // Only while the record still shows our mark: an executor's later write wins.
        if (!text_member_is(r, "status", "CANCEL") || !text_member_is(r, "cancel_reason", "superseded")) return;
        r["status"] = old.status;
        r["cancel_reason"] = old.cancel_reason;
        r["last_update_time_ms"] = old.last_update;
    });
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
    const json::object& p = params_of(req);
    const auto exchange_v = text_param(p, "exchange");
    if (!exchange_v) co_return error_reply(req.id, kInvalidParams, "missing exchange");
    const std::string exchange(*exchange_v);
    if (!state->has_entry(exchange)) {
        co_return error_reply_owned(req.id, kInvalidParams, "exchange not configured: " + exchange);
    }
    const auto symbol_v = text_param(p, "symbol");
    if (!symbol_v) co_return error_reply(req.id, kInvalidParams, "missing symbol");
    const std::string symbol(*symbol_v);
    const std::string strategy(text_param(p, "strategy").value_or("unknown"));
    const auto target = number_param(p, "target_position");
    if (!target) co_return error_reply(req.id, kInvalidParams, "missing target_position");
    const std::int64_t time_constraint = int_param(p, "time_constraint_ms").value_or(kDefaultTimeConstraint);
    if (time_constraint < kMinTimeConstraint || time_constraint > kMaxTimeConstraint) {
        co_return error_reply(req.id, kInvalidParams, "time_constraint_ms must be 60000..86400000");
    }
    if (strategy != "maker" && strategy != "taker" && strategy != "twap") {
        co_return error_reply_owned(req.id, kInvalidParams,
                                    "invalid strategy: " + strategy + " \u2014 must be \"maker\" or \"taker\"");
    }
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
                                    "symbol " + symbol + " not listed on " + exchange +
                                        " \u2014 use `corvanite check instrument <substring>` to discover the "
                                        "native symbol format");
    }

    const std::int64_t now = utils::now_ms();
    const std::string id = state->next_ticket_id();
    const json::object record = new_record(id, exchange, symbol, strategy, *target, time_constraint, now);

    std::optional<Superseded> superseded;
    // The executor takes "ethbtc" and "ETHBTC" for one instrument, so the scan does too.
    state->tickets->with_records([&](auto& records) {
        for (auto& [old_id, r] : records) {
            if (!text_member_is(r, "exchange", exchange) || !symbol_member_is(r, symbol) || !is_active(r)) continue;
            superseded = Superseded{old_id, r["status"], r["cancel_reason"], r["last_update_time_ms"]};
            r["status"] = "CANCEL";
            r["cancel_reason"] = "superseded";
            r["last_update_time_ms"] = now;
            log::info(kServerTarget, "auto-superseded ticket", {{"old_id", old_id}, {"ticket_id", id}});
            break;
        }
        records.insert_or_assign(id, record);
    });
    if (superseded) {
        log::info(kServerTarget, "placed ticket (superseded previous)",
                  {{"ticket_id", id}, {"exchange", exchange}, {"symbol", symbol}});
    }

    json::object payload = p;
    payload["ticket_id"] = id;
    auto shared = events::make_json(std::move(payload));
    RequestBuilder build = [shared](events::RpcReplySender tx) {
        return events::RpcRequest(events::rpc::TicketPlace{shared, std::move(tx)});
    };
    ExecutorAnswer answer = co_await executor_request(state, exchange, std::move(build));

    if (answer.kind == ExecutorAnswer::Ok) {
        json::object out = record_copy(state, id, record);
        if (superseded) out["_superseded_ticket_id"] = superseded->id;
        co_return ok_reply(req.id, std::move(out));
    }
    if (answer.kind == ExecutorAnswer::Err) {
        state->tickets->with_records([&](auto& records) { records.erase(id); });
        // A ticket the daemon reports as failed must never trade, and the ticket it was to
        // replace stays as it was.
        if (superseded) restore(state, *superseded);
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
    if (superseded) restore(state, *superseded);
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

    std::vector<json::value> kept = state->tickets->with_records([&](const auto& records) {
        Picked<json::object> picked;
        for (const auto& [id, r] : records) {
            if (ticket_id && !text_member_is(r, "ticket_id", *ticket_id)) continue;
            if (status && !text_member_is(r, "status", *status)) continue;
            if (symbol && !symbol_member_is(r, *symbol)) continue;
            const std::int64_t at = int_member(r, "last_update_time_ms");
            if (from_ms && at < *from_ms) continue;
            if (to_ms && int_member(r, "last_update_time_ms", std::numeric_limits<std::int64_t>::max()) > *to_ms) continue;
            picked.emplace_back(at, &r);
        }
        return take_newest(picked, limit);
    });
    return list_reply(req, "tickets", std::move(kept));
}

Reply ticket_cancel(const Req& req, const StatePtr& state) {
    const json::object& p = params_of(req);
    const auto ticket_id = text_param(p, "ticket_id");
    const auto symbol = text_param(p, "symbol");
    const auto exchange = text_param(p, "exchange");
    json::object out;

    if (ticket_id) {
        enum { Missing, Terminal, Canceled } outcome = Missing;
        std::optional<std::string> entry;
        const std::int64_t now = utils::now_ms();
        state->tickets->update(*ticket_id, [&](json::object& r) {
            if (is_terminal(r)) {
                outcome = Terminal;
                return;
            }
            if (auto ex = text_param(r, "exchange")) entry = std::string(*ex);
            r["status"] = "CANCEL";
            r["cancel_reason"] = "user";
            r["last_update_time_ms"] = now;
            outcome = Canceled;
        });
        if (outcome == Missing) return error_reply(req.id, kTicketNotFound, "ticket not found");
        if (outcome == Terminal) {
            out["canceled"] = 0;
            out["already_terminal"] = true;
            return ok_reply(req.id, std::move(out));
        }
        if (entry) forward_ticket_cancel(state, *entry, p);
        out["ok"] = true;
        out["canceled"] = 1;
        return ok_reply(req.id, std::move(out));
    }
    if (!symbol && !exchange) return error_reply(req.id, kInvalidParams, "missing ticket_id, symbol, or exchange");

    std::int64_t canceled = 0;
    std::set<std::string> entries;
    state->tickets->with_records([&](auto& records) {
        const std::int64_t now = utils::now_ms();
        for (auto& [id, r] : records) {
            if (!is_active(r)) continue;
            if (symbol && !symbol_member_is(r, *symbol)) continue;
            if (exchange && !text_member_is(r, "exchange", *exchange)) continue;
            if (auto ex = text_param(r, "exchange")) entries.emplace(*ex);
            r["status"] = "CANCEL";
            r["cancel_reason"] = "user";
            r["last_update_time_ms"] = now;
            ++canceled;
        }
    });
    for (const auto& entry : entries) forward_ticket_cancel(state, entry, p);
    out["ok"] = true;
    out["canceled"] = canceled;
    return ok_reply(req.id, std::move(out));
}

Reply ticket_cancel_all(const Req& req, const StatePtr& state) {
    std::int64_t canceled = 0;
    state->tickets->with_records([&](auto& records) {
        const std::int64_t now = utils::now_ms();
        for (auto& [id, r] : records) {
            if (!is_active(r)) continue;
            r["status"] = "CANCEL";
            r["cancel_reason"] = "user";
            r["last_update_time_ms"] = now;
            ++canceled;
        }
    });
    for (auto& [name, route] : state->routes()) {
        send_only(route, [](events::RpcReplySender tx) {
            return events::RpcRequest(events::rpc::TicketCancelAll{std::move(tx)});
        });
    }
    json::object out;
    out["ok"] = true;
    out["canceled"] = canceled;
    return ok_reply(req.id, std::move(out));
}

Reply tca_query(const Req& req, const StatePtr& state) {
    const json::object& p = params_of(req);
    const auto ticket_id = text_param(p, "ticket_id");
    const auto symbol = text_param(p, "symbol");
    const auto from_ms = int_param(p, "from_ms");
    const auto to_ms = int_param(p, "to_ms");
    const std::int64_t limit = limit_param(p);

    std::vector<json::value> kept = state->tickets->with_records([&](const auto& records) {
        Picked<json::value> picked;
        for (const auto& [id, r] : records) {
            const json::value* tca = r.if_contains("tca");
            if (tca == nullptr || !tca->is_object()) continue;
            if (ticket_id && !text_member_is(r, "ticket_id", *ticket_id)) continue;
            if (symbol && !symbol_member_is(r, *symbol)) continue;
            const std::int64_t at = int_member(r, "last_update_time_ms");
            if (from_ms && at < *from_ms) continue;
            if (to_ms && at > *to_ms) continue;
            picked.emplace_back(int_member(tca->get_object(), "complete_ts_ms"), tca);
        }
        return take_newest(picked, limit);
    });
    return list_reply(req, "tca", std::move(kept));
}

}  // namespace corvanite::daemon::rpc_server
