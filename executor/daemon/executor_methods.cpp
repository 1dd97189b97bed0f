// Requests to executors, and the methods built on them: executor.start, executor.stop,
// position.list and account.nav.
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json.hpp>

#include "exchange_lib/config/public_config.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/runtime/oneshot.hpp"
#include "exchange_lib/runtime/timer.hpp"
#include "executor/daemon/methods.hpp"

namespace corvanite::daemon::rpc_server {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {

ExecutorAnswer failed(std::string text) {
    ExecutorAnswer a;
    a.kind = ExecutorAnswer::Err;
    a.error = std::move(text);
    return a;
}

events::ExecutorEvent wrap(events::RpcRequest request) { return events::ev::RpcRequest{std::move(request)}; }

SentRequest send_on(const events::EventSender& route, const RequestBuilder& build) {
    auto [tx, rx] = runtime::oneshot<events::RpcReply>();
    SentRequest sent;
    if (!route.send(wrap(build(std::move(tx))))) {
        sent.unsent = failed("executor channel closed");
        return sent;
    }
    sent.rx = std::move(rx);
    return sent;
}

}  // namespace

SentRequest send_request(const StatePtr& state, const std::string& entry, const RequestBuilder& build) {
    auto route = state->route(entry);
    if (!route) return SentRequest{};
    return send_on(*route, build);
}

Task<ExecutorAnswer> answer_of(SentRequest sent, runtime::Clock::duration wait) {
    if (!sent.rx) co_return std::move(sent.unsent);
    auto got = co_await runtime::with_timeout(wait, sent.rx->async_recv());
    if (!got) co_return failed("executor timed out");
    if (!*got) co_return failed("executor reply channel dropped");
    events::RpcReply& reply = **got;
    if (!reply) co_return failed(std::move(reply.error()));
    ExecutorAnswer a;
    a.kind = ExecutorAnswer::Ok;
    if (*reply) a.value = **reply;
    co_return a;
}

Task<ExecutorAnswer> ask_route(events::EventSender route, RequestBuilder build, runtime::Clock::duration wait) {
    co_return co_await answer_of(send_on(route, build), wait);
}

bool send_only(const events::EventSender& route, const RequestBuilder& build) {
    auto [tx, rx] = runtime::oneshot<events::RpcReply>();
    { auto dropped = std::move(rx); }
    return route.send(wrap(build(std::move(tx))));
}

void forward_ticket_cancel(const StatePtr& state, const std::string& entry, json::value payload) {
    auto route = state->route(entry);
    if (!route) return;
    auto shared = events::make_json(std::move(payload));
    send_only(*route, [shared](events::RpcReplySender tx) {
        return events::RpcRequest(events::rpc::TicketCancel{shared, std::move(tx)});
    });
}

Task<void> pause_before_forwarding_cancel(const StatePtr& state) {
    const std::chrono::milliseconds pause = state->limits.cancel_forward_pause;
    if (pause.count() <= 0) co_return;
    // The line is what a test waits for before it sends the placement that must meet the pause.
    log::info(kServerTarget, "cancel marked, forwarding paused", {{"pause_ms", static_cast<std::int64_t>(pause.count())}});
    asio::steady_timer timer(co_await asio::this_coro::executor, pause);
    co_await timer.async_wait(asio::use_awaitable);
}

Task<Reply> position_list(Req req, StatePtr state) {
    json::array rows;
    const RequestBuilder build = [](events::RpcReplySender tx) {
        return events::RpcRequest(events::rpc::PositionList{std::move(tx)});
    };
    for (auto& [name, route] : state->routes()) {
        ExecutorAnswer a = co_await ask_route(route, build, state->limits.executor_wait);
        if (a.kind != ExecutorAnswer::Ok) continue;
        const json::object* o = a.value.if_object();
        const json::value* positions = o != nullptr ? o->if_contains("positions") : nullptr;
        if (positions == nullptr || !positions->is_array()) continue;
        for (const json::value& p : positions->get_array()) {
            json::value row = p;
            // Rows that are not objects are passed on as they are.
            if (auto* ro = row.if_object()) set_member(*ro, "exchange", json::string(name));
            rows.push_back(std::move(row));
        }
    }
    json::object out;
    out["count"] = static_cast<std::int64_t>(rows.size());
    out["positions"] = std::move(rows);
    co_return ok_reply(std::move(req.id), std::move(out));
}

Task<Reply> account_nav(Req req, StatePtr state) {
    json::array list;
    double total = 0.0;
    std::int64_t queried = 0;
    const RequestBuilder build = [](events::RpcReplySender tx) {
        return events::RpcRequest(events::rpc::Nav{std::move(tx)});
    };
    for (auto& [name, route] : state->routes()) {
        ExecutorAnswer a = co_await ask_route(route, build, state->limits.executor_wait);
        if (a.kind != ExecutorAnswer::Ok) continue;
        if (auto* o = a.value.if_object()) {
            if (const json::value* nav = o->if_contains("nav")) {
                if (nav->is_double()) total += nav->get_double();
                if (nav->is_int64()) total += static_cast<double>(nav->get_int64());
                if (nav->is_uint64()) total += static_cast<double>(nav->get_uint64());
            }
            set_member(*o, "exchange", json::string(name));
        }
        list.push_back(std::move(a.value));
        ++queried;
    }
    json::object out;
    out["exchanges"] = std::move(list);
    out["total_nav"] = total;
    out["exchanges_queried"] = queried;
    co_return ok_reply(std::move(req.id), std::move(out));
}

Reply executor_start(const Req& req, const StatePtr& state) {
    const auto name_v = text_param(params_of(req), "exchange");
    if (!name_v) return error_reply(req.id, kInvalidParams, "missing param: exchange");
    const std::string name(*name_v);
    if (state->route(name)) return error_reply_owned(req.id, kFailed, "executor already running: " + name);
    auto config = public_config::load(state->data_dir);
    if (!config) return error_reply_owned(req.id, kFailed, "failed to load config: " + config.error().full_text());
    auto it = config->exchanges.find(name);
    if (it == config->exchanges.end())
        return error_reply_owned(req.id, kFailed, "exchange not configured: " + shown(name));
    const public_config::ExchangeCredentials creds = it->second;
    if (!creds.enabled) {
        return error_reply_owned(req.id, kFailed, "exchange disabled in config (set enabled=true for " + name + " first)");
    }
    {
        std::lock_guard lock(state->stopped_mutex);
        state->stopped.erase(name);
    }
    // Started at run time, the entry joins the snapshot so that it can take tickets.
    state->add_entry(name, creds);
    bool loop_alive = false;
    {
        std::lock_guard lock(state->loops_mutex);
        if (auto it = state->loops.find(name); it != state->loops.end()) {
            it->second.asked = creds;
            // A loop backing off starts now: the user asked for it, the delay was for failures.
            if (it->second.wake) it->second.wake->send(true);
            loop_alive = true;
        }
    }
    // A loop still alive (backing off, or just ending) runs the entry again by itself, with
    // the settings just read: clearing the stop mark and handing it those was all it needed.
    if (!loop_alive) {
        std::lock_guard lock(state->spawn_mutex);
        if (!state->spawn_tx || !state->spawn_tx->send(SpawnRequest{name, creds})) {
            return error_reply(req.id, kFailed, "supervisor spawn channel unavailable");
        }
    }
    log::info(kServerTarget, "executor.start: spawning executor", {{"exchange", name}});
    json::object out;
    out["exchange"] = name;
    out["status"] = "started";
    return ok_reply(req.id, std::move(out));
}

Reply executor_stop(const Req& req, const StatePtr& state) {
    const auto name_v = text_param(params_of(req), "exchange");
    if (!name_v) return error_reply(req.id, kInvalidParams, "missing param: exchange");
    const std::string name(*name_v);
    {
        std::lock_guard lock(state->stopped_mutex);
        state->stopped.insert(name);
    }
    auto route = state->route(name);
    if (!route) return error_reply_owned(req.id, kFailed, "executor not running: " + shown(name));
    send_only(*route, [](events::RpcReplySender tx) { return events::RpcRequest(events::rpc::Shutdown{std::move(tx)}); });
    log::info(kServerTarget, "executor.stop: sent shutdown (session-only, config unchanged)", {{"exchange", name}});
    json::object out;
    out["exchange"] = name;
    out["status"] = "stopped";
    return ok_reply(req.id, std::move(out));
}

}  // namespace corvanite::daemon::rpc_server
