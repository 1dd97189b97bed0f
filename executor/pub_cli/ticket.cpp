#include "executor/pub_cli/ticket.hpp"

#include <cmath>
#include <iostream>

#include "exchange_lib/utils/text.hpp"
#include "executor/pub_cli/rpc_client.hpp"

namespace corvanite::pub_cli::ticket {

namespace json = boost::json;

namespace {

constexpr std::int64_t kMinTimeConstraintMs = 60000;
constexpr std::int64_t kMaxTimeConstraintMs = 86400000;

template <class T>
void put_if(json::object& o, std::string_view key, const std::optional<T>& v) {
    if (v) o[key] = *v;
}

Result<void> call_and_print(const std::filesystem::path& data_dir, std::string_view method, const json::value& params) {
    auto r = call_daemon(data_dir, method, params);
    if (!r) return tl::unexpected(r.error());
    return print_result(*r);
}

// The status word in the daemon's spelling, whatever the letter case it was typed in.
std::optional<std::string_view> status_word(std::string_view typed) {
    for (std::string_view word : {"NEW", "OPEN", "COMPLETE", "CANCEL"}) {
        if (utils::iequals(typed, word)) return word;
    }
    return std::nullopt;
}

Result<void> query(const std::filesystem::path& data_dir, const TicketQueryArgs& a) {
    json::object params;
    if (a.status) {
        const auto word = status_word(*a.status);
        if (!word) return fail("invalid status " + *a.status + " — must be NEW, OPEN, COMPLETE, or CANCEL");
        params["status"] = *word;
    }
    put_if(params, "symbol", a.symbol);
    put_if(params, "from_ms", a.from_ms);
    put_if(params, "to_ms", a.to_ms);
    put_if(params, "ticket_id", a.ticket_id);
    if (!a.history) return call_and_print(data_dir, "ticket.query", params);
    return history_call(data_dir, "ticket.query_history", params);
}

Result<void> cancel(const std::filesystem::path& data_dir, const TicketCancelArgs& a) {
    json::object params;
    std::string_view method = "ticket.cancel";
    const bool by_id = !a.all && a.ticket_id.has_value();
    if (a.all)
        method = "ticket.cancel_all";
    else if (a.ticket_id)
        params["ticket_id"] = *a.ticket_id;
    else if (a.symbol)
        params["symbol"] = *a.symbol;
    else
        return fail("must specify --ticket-id, --symbol, or --all");

    auto r = call_daemon(data_dir, method, params);
    if (!r) return tl::unexpected(by_id ? exit_on_rpc_error(r.error()) : r.error());

    std::int64_t canceled = by_id ? 1 : 0;
    if (const auto* obj = r->if_object()) {
        if (const auto* n = obj->if_contains("canceled")) {
            if (n->is_int64()) canceled = n->get_int64();
        }
    }
    std::cout << "canceled " << canceled << " ticket(s).\n";
    return output_written();
}

// The member `code` with the value 13, compact or with one blank after the colon; a longer
// number (130, 13.5) is another code.
bool carries_code_13(std::string_view m) {
    for (std::string_view form : {std::string_view("\"code\":13"), std::string_view("\"code\": 13")}) {
        for (std::size_t at = m.find(form); at != std::string_view::npos; at = m.find(form, at + 1)) {
            const std::size_t end = at + form.size();
            if (end == m.size()) return true;
            const char next = m[end];
            if (!(next >= '0' && next <= '9') && next != '.' && next != 'e' && next != 'E') return true;
        }
    }
    return false;
}

}  // namespace

Result<json::object> place_params(const TicketPlaceArgs& a) {
    if (a.time_constraint_ms < kMinTimeConstraintMs || a.time_constraint_ms > kMaxTimeConstraintMs)
        return fail("--time-constraint-ms must be between 60000 and 86400000");
    if (a.strategy != "maker" && a.strategy != "taker" && a.strategy != "twap")
        return fail("invalid strategy: " + a.strategy + ". Must be maker, taker or twap");
    json::object params;
    params["exchange"] = a.exchange;
    params["symbol"] = a.symbol;
    params["strategy"] = a.strategy;
    if (std::isfinite(a.target_position))
        params["target_position"] = a.target_position;
    else
        params["target_position"] = nullptr;
    params["time_constraint_ms"] = a.time_constraint_ms;
    return params;
}

Result<void> history_call(const std::filesystem::path& data_dir, std::string_view method, const json::value& params) {
    auto r = call_daemon(data_dir, method, params);
    if (r) return print_result(*r);
    if (r.error().message.find(kHistoryNotConfiguredCode) != std::string::npos)
        return fail("history is not configured: the daemon has no address for the history service (set "
                    "service.base in the file named by CORVANITE_ENDPOINTS, then restart the daemon)",
                    r.error().message);
    return tl::unexpected(r.error());
}

Error exit_on_rpc_error(const Error& call_error) {
    if (carries_code_13(call_error.message)) return Error{"ticket not found", {}, kExitTicketNotFound};
    Error e = call_error;
    e.exit_status = kExitDaemonCall;
    return e;
}

Result<void> run(const std::filesystem::path& data_dir, const TicketCmd& cmd) {
    if (const auto* place = std::get_if<TicketPlaceArgs>(&cmd.action)) {
        auto params = place_params(*place);
        if (!params) return tl::unexpected(params.error());
        return call_and_print(data_dir, "ticket.place", *params);
    }
    if (const auto* q = std::get_if<TicketQueryArgs>(&cmd.action)) return query(data_dir, *q);
    return cancel(data_dir, std::get<TicketCancelArgs>(cmd.action));
}

}  // namespace corvanite::pub_cli::ticket

namespace corvanite::pub_cli {

Result<void> tca(const std::filesystem::path& data_dir, const TcaArgs& a) {
    boost::json::object params;
    params["limit"] = a.limit;
    if (a.ticket_id) params["ticket_id"] = *a.ticket_id;
    if (a.symbol) params["symbol"] = *a.symbol;
    if (a.from_ms) params["from_ms"] = *a.from_ms;
    if (a.to_ms) params["to_ms"] = *a.to_ms;
    if (a.history) return ticket::history_call(data_dir, "tca.query_history", params);
    auto r = call_daemon(data_dir, "tca.query", params);
    if (!r) return tl::unexpected(r.error());
    return print_result(*r);
}

Result<void> executor(const std::filesystem::path& data_dir, const Executor& a) {
    boost::json::object params;
    params["exchange"] = a.exchange;
    auto r = call_daemon(data_dir, a.action == Executor::Action::Start ? "executor.start" : "executor.stop", params);
    if (!r) return tl::unexpected(r.error());
    return print_result(*r);
}

}  // namespace corvanite::pub_cli
