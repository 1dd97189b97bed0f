#pragma once
// The executor's shared handle on its ticket reporter, through which finished TCA records
// are logged and reported. Copies share the one reporter and its HTTP client.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/json/fwd.hpp>

#include "executor/ticket_tca.hpp"
#include "executor/trading_logger/ticket_reporter.hpp"

namespace corvanite::rpc_ticket_receiver {
class ReportLanes;
}

namespace corvanite::trading_logger {

class TradingLogger {
public:
    explicit TradingLogger(std::shared_ptr<const ticket_reporter::TicketReporter> reporter)
        : reporter_(std::move(reporter)) {}

    // A reporter built like TicketReporter's constructor, behind a new shared handle.
    static TradingLogger new_shared(boost::asio::any_io_executor executor, std::string base_url, std::string user_id,
                                    std::string api_key, bool testnet);

    // INFO "ticket tca logged" with the result's debug form. `now_ms` is not used.
    void log_tca(std::int64_t now_ms, const ticket_tca::TicketTcaResult& tca) const;

    // Starts a task on `runtime` that posts "TicketTca" with the given object behind the
    // ticket's earlier reports: a corrected TCA never overtakes the first, nor the ticket's end.
    void spawn_report_tca(const boost::asio::any_io_executor& runtime, rpc_ticket_receiver::ReportLanes& lanes,
                          std::string_view ticket_id, boost::json::object tca) const;

    const std::shared_ptr<const ticket_reporter::TicketReporter>& reporter() const { return reporter_; }

private:
    std::shared_ptr<const ticket_reporter::TicketReporter> reporter_;
};

// The TCA report task (log target executor::trading_logger).
boost::asio::awaitable<void> report_ticket_tca(TradingLogger logger, std::string ticket_id, boost::json::object tca,
                                               rpc_ticket_receiver::ReportSlot slot);

}  // namespace corvanite::trading_logger
