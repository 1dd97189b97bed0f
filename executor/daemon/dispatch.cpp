#include <algorithm>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "exchange_lib/config/proxy_url.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/proxy/proxy.hpp"
#include "exchange_lib/version.hpp"
#include "executor/daemon/methods.hpp"

namespace corvanite::daemon::rpc_server {

namespace json = boost::json;

Task<Reply> dispatch(Req req, StatePtr state) {
    const std::string& m = req.method;
    // Branch on the length first: a name of any other length is not compared at all.
    switch (m.size()) {
        case 9:
            if (m == "tca.query") co_return tca_query(req, state);
            break;
        case 11:
            if (m == "account.nav") co_return co_await account_nav(std::move(req), std::move(state));
            break;
        case 12:
            if (m == "ticket.place") co_return co_await ticket_place(std::move(req), std::move(state));
            if (m == "ticket.query") co_return ticket_query(req, state);
            break;
        case 13:
            if (m == "system.status") co_return system_status(req, state);
            if (m == "ticket.cancel") co_return co_await ticket_cancel(std::move(req), std::move(state));
            if (m == "position.list") co_return co_await position_list(std::move(req), std::move(state));
            if (m == "executor.stop") co_return executor_stop(req, state);
            break;
        case 14:
            if (m == "executor.start") co_return executor_start(req, state);
            break;
        case 15:
            if (m == "system.shutdown") co_return system_shutdown(req, state);
            break;
        case 17:
            if (m == "ticket.cancel_all") co_return co_await ticket_cancel_all(std::move(req), std::move(state));
            if (m == "tca.query_history") co_return co_await tca_query_history(std::move(req), std::move(state));
            break;
        case 20:
            if (m == "ticket.query_history") co_return co_await ticket_query_history(std::move(req), std::move(state));
            break;
        default:
            break;
    }
    co_return error_reply(std::move(req.id), kMethodNotFound, "method not found");
}

Reply system_status(const Req& req, const StatePtr& state) {
    const auto elapsed = runtime::Clock::now() - state->started_at;
    const auto uptime_s = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
    const auto active = static_cast<std::int64_t>(state->tickets->active_count());
    // Name order: the tables behind both lists have none of their own.
    auto sorted = [](std::vector<std::string> names) {
        std::sort(names.begin(), names.end());
        json::array out;
        out.reserve(names.size());
        for (auto& name : names) out.emplace_back(json::string(std::move(name)));
        return out;
    };
    json::array exchanges = sorted(state->entry_names());
    json::array ready = sorted(state->readiness->ready_names());
    json::value proxy = nullptr;
    // The password of the proxy's userinfo never leaves the daemon.
    if (auto url = proxy::proxy_url()) proxy = json::string(proxy_url::redact(*url));

    json::object out;
    out["running"] = true;
    out["pid"] = state->pid;
    out["exchanges"] = std::move(exchanges);
    out["ready_exchanges"] = std::move(ready);
    out["active_tickets"] = active;
    out["uptime_s"] = uptime_s < 0 ? 0 : uptime_s;
    out["version"] = kVersion;
    out["proxy"] = std::move(proxy);
    return ok_reply(req.id, std::move(out));
}

Reply system_shutdown(const Req& req, const StatePtr& state) {
    log::info(kServerTarget, "shutdown requested via RPC");
    state->shutdown.trigger();
    json::object out;
    out["ok"] = true;
    return ok_reply(req.id, std::move(out));
}

}  // namespace corvanite::daemon::rpc_server
