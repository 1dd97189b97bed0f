#pragma once
// Ticket reports to the product's web service: one JSON object per ticket event, POSTed to
// "/public/v1/tickets/report" with at most three attempts. Reports are fire-and-forget:
// the spawn operations start a detached task on the executor's runtime and return at once,
// so nothing on the event loop ever waits for the network.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/json/fwd.hpp>
#include <tl/expected.hpp>

#include "exchange_lib/net/http_client.hpp"
#include "executor/report_lanes.hpp"
#include "executor/ticket_manager.hpp"

namespace corvanite::rpc_ticket_receiver {
class RpcTicketReceiver;
}

namespace corvanite::trading_logger::ticket_reporter {

inline constexpr std::string_view kReportPath = "/public/v1/tickets/report";
inline constexpr std::chrono::milliseconds kReportTimeout{10000};
inline constexpr int kMaxAttempts = 3;
inline constexpr std::string_view kServiceKeyEnv = "CORVANITE_SERVICE_KEY";

// The service key: CORVANITE_SERVICE_KEY when set and not empty, else the built-in key.
std::string service_key();
// The service's base address (the "service.base" endpoint).
std::string service_base_url();
// True for an address under .invalid, which can never resolve (the build's placeholder).
bool service_address_unresolvable(std::string_view base_url);

class TicketReporter {
public:
    // The HTTP client runs its requests on `executor`, through the configured proxy like every
    // other client. A client that cannot be built ends the executor (std::runtime_error
    // "failed to build HTTP client"). A trailing slash of `base_url` is dropped.
    TicketReporter(boost::asio::any_io_executor executor, std::string base_url, std::string user_id,
                   std::string api_key, bool testnet);

    static std::shared_ptr<TicketReporter> make_shared(boost::asio::any_io_executor executor, std::string base_url,
                                                       std::string user_id, std::string api_key, bool testnet);

    const std::string& base_url() const { return base_url_; }
    const std::string& user_id() const { return user_id_; }
    bool testnet() const { return testnet_; }
    const net::HttpClient& client() const { return client_; }

    // Sent as X-API-Key; never put it in a log line or an error text.
    const std::string& api_key() const { return api_key_; }

private:
    std::string base_url_;
    std::string user_id_;
    std::string api_key_;
    net::HttpClient client_;
    bool testnet_ = false;
};

using ReporterPtr = std::shared_ptr<const TicketReporter>;
using PostResult = tl::expected<void, std::string>;

// ---- bodies (type first, then the kind's keys in order) ---------------------------------

boost::json::object body_ticket_new(std::string_view ticket_id, std::string_view exchange, std::string_view symbol,
                                    std::string_view strategy, double target_position,
                                    std::optional<std::int64_t> time_constraint_ms, std::int64_t start_time_ms,
                                    bool testnet);
boost::json::object body_activated(std::string_view ticket_id, double init_position, double start_price,
                                   std::int64_t ts_ms);
boost::json::object body_complete(std::string_view ticket_id, double executed_position, std::int64_t ts_ms);
boost::json::object body_cancel(std::string_view ticket_id, double executed_position, std::string_view cancel_reason,
                                std::int64_t ts_ms);
boost::json::object body_expired(std::string_view ticket_id, std::int64_t ts_ms);
boost::json::object body_tca(std::string_view ticket_id, boost::json::object tca, std::int64_t ts_ms);

// ---- posting ------------------------------------------------------------------------------

// 200 and 409 deliver; 401 fails at once with "X-API-Key rejected"; anything else is tried
// again after `attempt` seconds (runtime clock), and after the third failure the report is
// dropped with a warning and success is returned. `reporter` must outlive the operation.
// The first attempt waits for the reports `slot` follows; the slot's progress tells those
// behind it when they may go.
using rpc_ticket_receiver::ReportSlot;
boost::asio::awaitable<PostResult> post_report(const TicketReporter& reporter, boost::json::object body,
                                               ReportSlot slot = {});

boost::asio::awaitable<PostResult> report_activated(const TicketReporter& reporter, std::string ticket_id,
                                                    double init_position, double start_price, ReportSlot slot = {});
boost::asio::awaitable<PostResult> report_complete(const TicketReporter& reporter, std::string ticket_id,
                                                   double executed_position, ReportSlot slot = {});
boost::asio::awaitable<PostResult> report_cancel(const TicketReporter& reporter, std::string ticket_id,
                                                 double executed_position, std::string cancel_reason,
                                                 ReportSlot slot = {});

// ---- spawn operations of the ticket receiver ------------------------------------------------
// Each starts one task on the receiver's runtime with the receiver's reporter and returns at
// once. A receiver without a reporter sends nothing. A report goes behind its ticket's earlier
// reports (rpc_ticket_receiver::ReportLanes), never behind another ticket's, but for the
// replaced ticket's end before its successor's activation.

using ReceiverRef = const rpc_ticket_receiver::RpcTicketReceiver&;

void spawn_report_new(ReceiverRef receiver, std::string_view ticket_id, std::string_view exchange,
                      std::string_view symbol, std::string_view strategy, double target_position,
                      std::optional<std::int64_t> time_constraint_ms, std::int64_t start_time_ms);
void spawn_report_activated(ReceiverRef receiver, std::string_view ticket_id, double init_position,
                            double start_price);
void spawn_report_complete(ReceiverRef receiver, std::string_view ticket_id, double executed_position);
void spawn_report_cancel(ReceiverRef receiver, std::string_view ticket_id, ticket_manager::CancelReason reason,
                         double executed_position);
// The same with the reason as the ticket's record holds it (the daemon's, where it ended the
// record first).
void spawn_report_cancel(ReceiverRef receiver, std::string_view ticket_id, std::string_view cancel_reason,
                         double executed_position);
void spawn_report_expired(ReceiverRef receiver, std::string_view ticket_id);
// The old ticket's cancel ("superseded") goes before the new ticket's activation.
void spawn_report_supersede(ReceiverRef receiver, std::string_view old_ticket_id, std::string_view new_ticket_id,
                            double old_executed_position, double new_init_position, double new_start_price);
// The activation of `ticket_id`, after the end of `replaced` (already spawned) has gone.
void spawn_report_activated_after(ReceiverRef receiver, std::string_view ticket_id, double init_position,
                                  double start_price, std::string_view replaced);

}  // namespace corvanite::trading_logger::ticket_reporter

// The report tasks that the spawn operations start (log target executor::rpc_ticket_receiver).
namespace corvanite::rpc_ticket_receiver {

using trading_logger::ticket_reporter::ReporterPtr;

boost::asio::awaitable<void> report_ticket_new(ReporterPtr reporter, std::string ticket_id, std::string exchange,
                                               std::string symbol, std::string strategy, double target_position,
                                               std::optional<std::int64_t> time_constraint_ms,
                                               std::int64_t start_time_ms, ReportSlot slot);
boost::asio::awaitable<void> report_ticket_activated(ReporterPtr reporter, std::string ticket_id, double init_position,
                                                     double start_price, ReportSlot slot);
boost::asio::awaitable<void> report_ticket_complete(ReporterPtr reporter, std::string ticket_id,
                                                    double executed_position, ReportSlot slot);
boost::asio::awaitable<void> report_ticket_cancel(ReporterPtr reporter, std::string ticket_id,
                                                  std::string cancel_reason, double executed_position,
                                                  ReportSlot slot);
boost::asio::awaitable<void> report_ticket_expired(ReporterPtr reporter, std::string ticket_id, ReportSlot slot);
// The two halves of a supersession, each in its ticket's lane: the old ticket's cancel, and the
// new ticket's activation behind it.
boost::asio::awaitable<void> report_supersede_cancel(ReporterPtr reporter, std::string old_ticket_id,
                                                     double old_executed_position, ReportSlot slot);
boost::asio::awaitable<void> report_supersede_activate(ReporterPtr reporter, std::string new_ticket_id,
                                                       double new_init_position, double new_start_price,
                                                       ReportSlot slot);

}  // namespace corvanite::rpc_ticket_receiver
