// ticket.query_history and tca.query_history: ticket and TCA history read back from the
// product's web service, once per configured entry, merged by ticket id.
#include <map>

#include <boost/json.hpp>

#include "exchange_lib/api/query.hpp"
#include "exchange_lib/config/public_config.hpp"
#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/json_text/json_text.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/primitives/user_id.hpp"
#include "exchange_lib/proxy/proxy.hpp"
#include "exchange_lib/utils/redact.hpp"
#include "exchange_lib/utils/text.hpp"
#include "executor/daemon/history.hpp"
#include "executor/daemon/methods.hpp"
#include "executor/trading_logger/ticket_reporter.hpp"

namespace corvanite::daemon {

bool service_base_is_placeholder() {
    return trading_logger::ticket_reporter::service_address_unresolvable(
        trading_logger::ticket_reporter::service_base_url());
}

}  // namespace corvanite::daemon

namespace corvanite::daemon::rpc_server {

namespace json = boost::json;
namespace reporter = trading_logger::ticket_reporter;

namespace {

constexpr std::chrono::milliseconds kHistoryTimeout{10000};

struct Texts {
    std::string_view failed;
    std::string_view unparsable;
    std::string_view non_2xx;
};
constexpr Texts kTicketTexts{"corvanite_server history query failed", "failed to parse corvanite_server response",
                             "corvanite_server returned non-2xx for history query"};
constexpr Texts kTcaTexts{"corvanite_server tca history query failed", "failed to parse corvanite_server tca response",
                          "corvanite_server returned non-2xx for tca history query"};

Task<Reply> query_history(Req req, StatePtr state, bool tca) {
    const Texts& texts = tca ? kTcaTexts : kTicketTexts;
    const json::object& p = params_of(req);
    const auto ticket_id = text_param(p, "ticket_id");
    const std::int64_t limit = limit_param(p);

    api::QueryParams query;
    std::string path;
    if (ticket_id) {
        path = "/public/v1/tickets/queryTicket";
        query.emplace_back("ticket_id", std::string(*ticket_id));
    } else {
        path = "/public/v1/tickets/queryAllTickets";
        if (!tca) {
            if (auto s = text_param(p, "status")) query.emplace_back("status", std::string(*s));
        }
        if (auto s = text_param(p, "symbol")) query.emplace_back("symbol", std::string(*s));
        if (auto v = int_param(p, "from_ms")) query.emplace_back("from_ms", std::to_string(*v));
        if (auto v = int_param(p, "to_ms")) query.emplace_back("to_ms", std::to_string(*v));
        query.emplace_back("limit", std::to_string(limit));
    }

    std::optional<net::HttpClient> client;
    try {
        client.emplace(proxy::exchange_http_client(state->ex));
    } catch (const std::exception& e) {
        co_return error_reply_owned(req.id, kFailed, std::string("http client init failed: ") + e.what());
    }

    const public_config::PublicConfig config = state->config_copy();
    std::string base = reporter::service_base_url();
    while (!base.empty() && base.back() == '/') base.pop_back();
    const std::string url = base + path;
    const std::string key = reporter::service_key();
    const std::string query_text = api::build_query_string(query);

    std::map<std::string, json::value> merged;
    if (service_base_is_placeholder()) {
        // No request can reach a service whose address was never set; an empty answer would
        // read as "no history".
        log::warn(kServerTarget, texts.failed,
                  {{"e", "service.base is not configured (set it through CORVANITE_ENDPOINTS)"}, {"url", url}});
        co_return error_reply(req.id, kHistoryNotConfigured,
                              "history is not configured: service.base is not set (set it through "
                              "CORVANITE_ENDPOINTS)");
    } else {
        for (const auto& [name, creds] : config.exchanges) {
            net::HttpRequest request;
            request.method = net::Method::Get;
            request.url = url + "?" + query_text;
            request.headers.push_back({"X-API-Key", key});
            request.headers.push_back({"X-User-Id", public_config::user_id(name, creds)});
            request.timeout = kHistoryTimeout;
            net::HttpResult result = co_await client->send(std::move(request));
            // A history the service could not give is an error, never an empty one: the caller
            // would read it as "no tickets". The first failure ends the query.
            if (!result) {
                log::warn(kServerTarget, texts.failed, {{"e", result.error().message}, {"url", url}});
                co_return error_reply_owned(req.id, kFailed,
                                            std::string(texts.failed) + ": " + redact::text(result.error().message));
            }
            // A failed status is the cause whatever the body says: an error page is not JSON, and
            // "cannot parse" would hide that the service refused or broke.
            if (result->status < 200 || result->status > 299) {
                auto parsed = json_text::parse(result->body);
                log::warn(kServerTarget, texts.non_2xx,
                          {{"status", result->status},
                           {"body", parsed ? json_text::compact(*parsed) : result->body.substr(0, 512)}});
                co_return error_reply_owned(req.id, kFailed,
                                            std::string(texts.non_2xx) + ": HTTP status " +
                                                std::to_string(result->status));
            }
            auto body = json_text::parse(result->body);
            if (!body) {
                log::warn(kServerTarget, texts.unparsable, {{"e", body.error()}, {"status", result->status}});
                co_return error_reply_owned(req.id, kFailed,
                                            std::string(texts.unparsable) + ": HTTP status " +
                                                std::to_string(result->status) + ", " + redact::text(body.error()));
            }
            const json::object* o = body->if_object();
            const json::value* tickets = o != nullptr ? o->if_contains("tickets") : nullptr;
            if (tickets == nullptr || !tickets->is_array()) continue;
            for (const json::value& el : tickets->get_array()) {
                const json::object* t = el.if_object();
                if (t == nullptr) continue;
                const auto id = text_param(*t, "ticket_id");
                if (!id) continue;
                if (!tca) {
                    merged.insert_or_assign(std::string(*id), el);
                } else if (const json::value* rec = t->if_contains("tca"); rec != nullptr && rec->is_object()) {
                    merged.insert_or_assign(std::string(*id), *rec);
                }
            }
        }
    }

    std::vector<json::value> list;
    list.reserve(merged.size());
    for (auto& [id, v] : merged) list.push_back(std::move(v));
    if (tca) {
        sort_by_complete_ts_ms(list);
    } else {
        sort_by_last_update_time_ms(list);
    }
    apply_limit(list, limit);
    json::object out;
    const auto count = static_cast<std::int64_t>(list.size());
    out[tca ? "tca" : "tickets"] = json::array(std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
    out["count"] = count;
    co_return ok_reply(std::move(req.id), std::move(out));
}

}  // namespace

Task<Reply> ticket_query_history(Req req, StatePtr state) { return query_history(std::move(req), std::move(state), false); }
Task<Reply> tca_query_history(Req req, StatePtr state) { return query_history(std::move(req), std::move(state), true); }

}  // namespace corvanite::daemon::rpc_server
