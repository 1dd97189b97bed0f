#include "executor/trading_logger/ticket_reporter.hpp"

#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <utility>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/config/proxy_url.hpp"
#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/json_text/json_text.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/proxy/proxy.hpp"
#include "exchange_lib/runtime/task.hpp"
#include "exchange_lib/runtime/timer.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "exchange_lib/utils/redact.hpp"
#include "exchange_lib/utils/text.hpp"
#include "executor/rpc_ticket_receiver.hpp"

namespace corvanite::trading_logger::ticket_reporter {

namespace {

constexpr std::string_view kTarget = "executor::trading_logger::ticket_reporter";
// The product's own key for ticket reports; a deployment may replace it through the
// environment.
constexpr std::string_view kBuiltInServiceKey = "cvnt-rpt01";

boost::json::value number(double d) {
    if (!std::isfinite(d)) return nullptr;
    return d;
}

}  // namespace

std::string service_key() {
    const char* v = std::getenv(std::string(kServiceKeyEnv).c_str());
    std::string key = v != nullptr && *v != '\0' ? std::string(v) : std::string(kBuiltInServiceKey);
    redact::remember(key);
    return key;
}

std::string service_base_url() { return endpoints::get("service.base"); }

bool service_address_unresolvable(std::string_view base_url) {
    auto url = proxy_url::parse(base_url);
    return url && url->host && utils::iends_with(*url->host, ".INVALID");
}

TicketReporter::TicketReporter(boost::asio::any_io_executor executor, std::string base_url, std::string user_id,
                               std::string api_key, bool testnet)
    : base_url_(std::move(base_url)),
      user_id_(std::move(user_id)),
      api_key_(std::move(api_key)),
      client_([&] {
          try {
              return proxy::exchange_http_client(std::move(executor));
          } catch (const std::exception& e) {
              throw std::runtime_error(std::string("failed to build HTTP client: ") + e.what());
          }
      }()),
      testnet_(testnet) {
    while (!base_url_.empty() && base_url_.back() == '/') base_url_.pop_back();
}

std::shared_ptr<TicketReporter> TicketReporter::make_shared(boost::asio::any_io_executor executor,
                                                            std::string base_url, std::string user_id,
                                                            std::string api_key, bool testnet) {
    return std::make_shared<TicketReporter>(std::move(executor), std::move(base_url), std::move(user_id),
                                            std::move(api_key), testnet);
}

// ---- bodies ----------------------------------------------------------------------------------

boost::json::object body_ticket_new(std::string_view ticket_id, std::string_view exchange, std::string_view symbol,
                                    std::string_view strategy, double target_position,
                                    std::optional<std::int64_t> time_constraint_ms, std::int64_t start_time_ms,
                                    bool testnet) {
    boost::json::object o;
    o.reserve(9);
    o.emplace("type", "TicketNew");
    o.emplace("ticket_id", ticket_id);
    o.emplace("exchange", exchange);
    o.emplace("symbol", symbol);
    o.emplace("strategy", strategy);
    o.emplace("target_position", number(target_position));
    if (time_constraint_ms) {
        o.emplace("time_constraint_ms", *time_constraint_ms);
    } else {
        o.emplace("time_constraint_ms", nullptr);
    }
    o.emplace("start_time_ms", start_time_ms);
    o.emplace("testnet", testnet);
    return o;
}

boost::json::object body_activated(std::string_view ticket_id, double init_position, double start_price,
                                   std::int64_t ts_ms) {
    boost::json::object o;
    o.reserve(5);
    o.emplace("type", "TicketActivated");
    o.emplace("ticket_id", ticket_id);
    o.emplace("init_position", number(init_position));
    o.emplace("start_price", number(start_price));
    o.emplace("ts_ms", ts_ms);
    return o;
}

boost::json::object body_complete(std::string_view ticket_id, double executed_position, std::int64_t ts_ms) {
    boost::json::object o;
    o.reserve(4);
    o.emplace("type", "TicketComplete");
    o.emplace("ticket_id", ticket_id);
    o.emplace("executed_position", number(executed_position));
    o.emplace("ts_ms", ts_ms);
    return o;
}

boost::json::object body_cancel(std::string_view ticket_id, double executed_position, std::string_view cancel_reason,
                                std::int64_t ts_ms) {
    boost::json::object o;
    o.reserve(5);
    o.emplace("type", "TicketCancel");
    o.emplace("ticket_id", ticket_id);
    o.emplace("executed_position", number(executed_position));
    o.emplace("cancel_reason", cancel_reason);
    o.emplace("ts_ms", ts_ms);
    return o;
}

boost::json::object body_expired(std::string_view ticket_id, std::int64_t ts_ms) {
    boost::json::object o;
    o.reserve(3);
    o.emplace("type", "TicketExpired");
    o.emplace("ticket_id", ticket_id);
    o.emplace("ts_ms", ts_ms);
    return o;
}

boost::json::object body_tca(std::string_view ticket_id, boost::json::object tca, std::int64_t ts_ms) {
    boost::json::object o;
    o.reserve(4);
    o.emplace("type", "TicketTca");
    o.emplace("ticket_id", ticket_id);
    o.emplace("tca", std::move(tca));
    o.emplace("ts_ms", ts_ms);
    return o;
}

// ---- posting ---------------------------------------------------------------------------------

boost::asio::awaitable<PostResult> post_report(const TicketReporter& reporter, boost::json::object body,
                                               ReportSlot slot) {
    const std::string url = reporter.base_url() + std::string(kReportPath);
    const std::string payload = json_text::compact(boost::json::value(std::move(body)));
    // A name under .invalid never resolves (the build's placeholder for the service): the
    // daemon says so once at start instead of every report retrying it.
    if (service_address_unresolvable(reporter.base_url())) {
        log::debug(kTarget, "service address not set, ticket event not reported");
        co_return PostResult{};
    }
    co_await slot.wait_turn();
    rpc_ticket_receiver::ReportProgress& progress = *slot.progress;

    for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
        net::HttpRequest request;
        request.method = net::Method::Post;
        request.url = url;
        request.headers = {{"X-API-Key", reporter.api_key()},
                           {"X-User-Id", reporter.user_id()},
                           {"Content-Type", "application/json"}};
        request.body = payload;
        request.timeout = kReportTimeout;

        progress.attempt_sent();
        net::HttpResult result = co_await reporter.client().send(std::move(request));
        // The retry's time is fixed before its WARN is written: the line marks the start of the wait.
        const runtime::Clock::time_point retry_at = runtime::Clock::now() + std::chrono::seconds(attempt);
        // Without an answer the service is slow or away: the head start the attempt began
        // keeps running. An answered failure holds the reports behind it for the retry.
        if (result) progress.attempt_failed();
        if (!result) {
            log::warn(kTarget, "HTTP error posting to corvanite_server, retrying",
                      {{"e", result.error().message}, {"attempt", attempt}});
        } else {
            const int status = result->status;
            if (status == 200 || status == 409) co_return PostResult{};
            if (status == 401) {
                log::error(kTarget, "X-API-Key rejected by corvanite_server");
                co_return tl::unexpected(std::string("X-API-Key rejected"));
            }
            if (status == 429) {
                log::warn(kTarget, "rate limited by corvanite_server, retrying", {{"attempt", attempt}});
            } else {
                log::warn(kTarget, "corvanite_server returned error, retrying",
                          {{"status", status}, {"attempt", attempt}});
            }
        }
        co_await runtime::sleep_until(retry_at);
    }
    log::warn(kTarget, "Channel A: retry exhausted, dropping ticket event", {{"body", payload}});
    co_return PostResult{};
}

boost::asio::awaitable<PostResult> report_activated(const TicketReporter& reporter, std::string ticket_id,
                                                    double init_position, double start_price, ReportSlot slot) {
    auto body = body_activated(ticket_id, init_position, start_price, utils::now_ms());
    co_return co_await post_report(reporter, std::move(body), std::move(slot));
}

boost::asio::awaitable<PostResult> report_complete(const TicketReporter& reporter, std::string ticket_id,
                                                   double executed_position, ReportSlot slot) {
    auto body = body_complete(ticket_id, executed_position, utils::now_ms());
    co_return co_await post_report(reporter, std::move(body), std::move(slot));
}

boost::asio::awaitable<PostResult> report_cancel(const TicketReporter& reporter, std::string ticket_id,
                                                 double executed_position, std::string cancel_reason,
                                                 ReportSlot slot) {
    auto body = body_cancel(ticket_id, executed_position, cancel_reason, utils::now_ms());
    co_return co_await post_report(reporter, std::move(body), std::move(slot));
}

// ---- spawn operations ------------------------------------------------------------------------

namespace {

// A report goes behind its ticket's earlier reports (and, given `replaced`, behind that ticket's).
template <class Task>
void spawn_in_lane(ReceiverRef receiver, std::string_view ticket_id, Task&& make_task,
                   std::string_view replaced = {}) {
    const auto& reporter = receiver.reporter();
    if (!reporter) return;
    auto slot = receiver.report_lanes().next_after(ticket_id, replaced);
    (void)runtime::spawn(receiver.runtime(), make_task(ReporterPtr(reporter), std::move(slot)));
}

}  // namespace

void spawn_report_new(ReceiverRef receiver, std::string_view ticket_id, std::string_view exchange,
                      std::string_view symbol, std::string_view strategy, double target_position,
                      std::optional<std::int64_t> time_constraint_ms, std::int64_t start_time_ms) {
    spawn_in_lane(receiver, ticket_id, [&](ReporterPtr r, ReportSlot slot) {
        return rpc_ticket_receiver::report_ticket_new(std::move(r), std::string(ticket_id), std::string(exchange),
                                                      std::string(symbol), std::string(strategy), target_position,
                                                      time_constraint_ms, start_time_ms, std::move(slot));
    });
}

void spawn_report_activated(ReceiverRef receiver, std::string_view ticket_id, double init_position,
                            double start_price) {
    spawn_report_activated_after(receiver, ticket_id, init_position, start_price, {});
}

void spawn_report_activated_after(ReceiverRef receiver, std::string_view ticket_id, double init_position,
                                  double start_price, std::string_view replaced) {
    spawn_in_lane(
        receiver, ticket_id,
        [&](ReporterPtr r, ReportSlot slot) {
            return rpc_ticket_receiver::report_ticket_activated(std::move(r), std::string(ticket_id), init_position,
                                                                start_price, std::move(slot));
        },
        replaced);
}

void spawn_report_complete(ReceiverRef receiver, std::string_view ticket_id, double executed_position) {
    spawn_in_lane(receiver, ticket_id, [&](ReporterPtr r, ReportSlot slot) {
        return rpc_ticket_receiver::report_ticket_complete(std::move(r), std::string(ticket_id), executed_position,
                                                           std::move(slot));
    });
}

void spawn_report_cancel(ReceiverRef receiver, std::string_view ticket_id, ticket_manager::CancelReason reason,
                         double executed_position) {
    spawn_report_cancel(receiver, ticket_id, ticket_manager::cancel_reason_text(reason), executed_position);
}

void spawn_report_cancel(ReceiverRef receiver, std::string_view ticket_id, std::string_view cancel_reason,
                         double executed_position) {
    spawn_in_lane(receiver, ticket_id, [&](ReporterPtr r, ReportSlot slot) {
        return rpc_ticket_receiver::report_ticket_cancel(std::move(r), std::string(ticket_id),
                                                         std::string(cancel_reason), executed_position,
                                                         std::move(slot));
    });
}

void spawn_report_expired(ReceiverRef receiver, std::string_view ticket_id) {
    spawn_in_lane(receiver, ticket_id, [&](ReporterPtr r, ReportSlot slot) {
        return rpc_ticket_receiver::report_ticket_expired(std::move(r), std::string(ticket_id), std::move(slot));
    });
}

void spawn_report_supersede(ReceiverRef receiver, std::string_view old_ticket_id, std::string_view new_ticket_id,
                            double old_executed_position, double new_init_position, double new_start_price) {
    spawn_in_lane(receiver, old_ticket_id, [&](ReporterPtr r, ReportSlot slot) {
        return rpc_ticket_receiver::report_supersede_cancel(std::move(r), std::string(old_ticket_id),
                                                            old_executed_position, std::move(slot));
    });
    spawn_in_lane(
        receiver, new_ticket_id,
        [&](ReporterPtr r, ReportSlot slot) {
            return rpc_ticket_receiver::report_supersede_activate(std::move(r), std::string(new_ticket_id),
                                                                  new_init_position, new_start_price,
                                                                  std::move(slot));
        },
        old_ticket_id);
}

}  // namespace corvanite::trading_logger::ticket_reporter

namespace corvanite::rpc_ticket_receiver {

namespace {

constexpr std::string_view kReceiverTarget = "executor::rpc_ticket_receiver";

namespace tr = trading_logger::ticket_reporter;

void warn_failed(std::string_view message, const tr::PostResult& r, std::string_view ticket_id) {
    if (!r) log::warn(kReceiverTarget, message, {{"e", r.error()}, {"ticket_id", ticket_id}});
}

}  // namespace

boost::asio::awaitable<void> report_ticket_new(ReporterPtr reporter, std::string ticket_id, std::string exchange,
                                               std::string symbol, std::string strategy, double target_position,
                                               std::optional<std::int64_t> time_constraint_ms,
                                               std::int64_t start_time_ms, ReportSlot slot) {
    auto body = tr::body_ticket_new(ticket_id, exchange, symbol, strategy, target_position, time_constraint_ms,
                                    start_time_ms, reporter->testnet());
    const tr::PostResult r = co_await tr::post_report(*reporter, std::move(body), std::move(slot));
    warn_failed("failed to report ticket new", r, ticket_id);
}

boost::asio::awaitable<void> report_ticket_activated(ReporterPtr reporter, std::string ticket_id, double init_position,
                                                     double start_price, ReportSlot slot) {
    const tr::PostResult r =
        co_await tr::report_activated(*reporter, ticket_id, init_position, start_price, std::move(slot));
    warn_failed("failed to report ticket activated", r, ticket_id);
}

boost::asio::awaitable<void> report_ticket_complete(ReporterPtr reporter, std::string ticket_id,
                                                    double executed_position, ReportSlot slot) {
    const tr::PostResult r = co_await tr::report_complete(*reporter, ticket_id, executed_position, std::move(slot));
    warn_failed("failed to report ticket complete", r, ticket_id);
}

boost::asio::awaitable<void> report_ticket_cancel(ReporterPtr reporter, std::string ticket_id,
                                                  std::string cancel_reason, double executed_position,
                                                  ReportSlot slot) {
    const tr::PostResult r = co_await tr::report_cancel(*reporter, ticket_id, executed_position,
                                                        std::move(cancel_reason), std::move(slot));
    warn_failed("failed to report ticket cancel", r, ticket_id);
}

boost::asio::awaitable<void> report_ticket_expired(ReporterPtr reporter, std::string ticket_id, ReportSlot slot) {
    auto body = tr::body_expired(ticket_id, utils::now_ms());
    const tr::PostResult r = co_await tr::post_report(*reporter, std::move(body), std::move(slot));
    warn_failed("failed to report ticket expired", r, ticket_id);
}

boost::asio::awaitable<void> report_supersede_cancel(ReporterPtr reporter, std::string old_ticket_id,
                                                     double old_executed_position, ReportSlot slot) {
    const tr::PostResult canceled =
        co_await tr::report_cancel(*reporter, old_ticket_id, old_executed_position, "superseded", std::move(slot));
    if (!canceled)
        log::warn(kReceiverTarget, "failed to report supersede cancel",
                  {{"e", canceled.error()}, {"canceled_id", old_ticket_id}});
}

boost::asio::awaitable<void> report_supersede_activate(ReporterPtr reporter, std::string new_ticket_id,
                                                       double new_init_position, double new_start_price,
                                                       ReportSlot slot) {
    // Goes out whatever became of the cancel, once that has gone.
    const tr::PostResult activated =
        co_await tr::report_activated(*reporter, new_ticket_id, new_init_position, new_start_price, std::move(slot));
    if (!activated)
        log::warn(kReceiverTarget, "failed to report supersede activate",
                  {{"e", activated.error()}, {"activated_id", new_ticket_id}});
}

}  // namespace corvanite::rpc_ticket_receiver
