#include "executor/trading_logger/trading_logger.hpp"

#include <utility>

#include <boost/json/object.hpp>

#include "exchange_lib/log/log.hpp"
#include "exchange_lib/runtime/task.hpp"
#include "exchange_lib/primitives/debug_text.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "executor/rpc_ticket_receiver.hpp"

namespace corvanite::trading_logger {

namespace {
constexpr std::string_view kTarget = "executor::trading_logger";
}

TradingLogger TradingLogger::new_shared(boost::asio::any_io_executor executor, std::string base_url,
                                        std::string user_id, std::string api_key, bool testnet) {
    return TradingLogger(ticket_reporter::TicketReporter::make_shared(std::move(executor), std::move(base_url),
                                                                      std::move(user_id), std::move(api_key), testnet));
}

void TradingLogger::log_tca(std::int64_t /*now_ms*/, const ticket_tca::TicketTcaResult& tca) const {
    log::info(kTarget, "ticket tca logged", {{"tca", log::lazy([&] { return primitives::debug_text(tca); })}});
}

void TradingLogger::spawn_report_tca(const boost::asio::any_io_executor& runtime,
                                     rpc_ticket_receiver::ReportLanes& lanes, std::string_view ticket_id,
                                     boost::json::object tca) const {
    if (!reporter_) return;
    (void)runtime::spawn(runtime, report_ticket_tca(*this, std::string(ticket_id), std::move(tca), lanes.next(ticket_id)));
}

boost::asio::awaitable<void> report_ticket_tca(TradingLogger logger, std::string ticket_id, boost::json::object tca,
                                               rpc_ticket_receiver::ReportSlot slot) {
    auto body = ticket_reporter::body_tca(ticket_id, std::move(tca), utils::now_ms());
    const ticket_reporter::PostResult r =
        co_await ticket_reporter::post_report(*logger.reporter(), std::move(body), std::move(slot));
    if (!r)
        log::warn(kTarget, "failed to report ticket tca to corvanite_server",
                  {{"e", r.error()}, {"ticket_id", ticket_id}});
}

}  // namespace corvanite::trading_logger
