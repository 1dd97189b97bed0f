#pragma once
// Deribit's market-data manager: one DeribitMarketStream per chunk of `batch_size` instruments
// carrying ticker and one-minute chart channels (lite), and trades for the full-data list.
// Candles come on the stream itself: no poller.
#include <cstddef>
#include <vector>

#include "executor/mkt_stream_manager/core.hpp"

namespace corvanite::mkt_stream_manager::deribit {

struct DeribitStreamManager {
    Core core;
    bool testnet = false;

    // Logs "spawned deribit market streams" (lite_connections, full_connections, batch_size, testnet).
    void start(const std::vector<Instrument>& instruments);
    // Logs "refreshing deribit market streams" (old_count, new_count), aborts every task and
    // starts again.
    void refresh(const std::vector<Instrument>& instruments);
    // Logs "shutting down deribit market streams" and aborts every task.
    void shutdown();
    bool all_tasks_running() const { return core.all_tasks_running(); }
    void abort_all_tasks() { core.abort_all_tasks(); }
};

// A batch size of 0 is refused (std::invalid_argument) rather than divided by.
DeribitStreamManager new_manager(Executor runtime, events::EventSender event_tx, std::size_t batch_size, bool testnet,
                                 const std::vector<Instrument>& lite, std::vector<Instrument> full);

}  // namespace corvanite::mkt_stream_manager::deribit
