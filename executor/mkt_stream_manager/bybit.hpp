#pragma once
// Bybit's market-data manager: lite connections (best bid and offer, 1-minute candles) over
// chunks of `batch_size` instruments and full connections (trades, 50-level book) over the
// full-data instruments, one BybitMarketStream task each.
#include <vector>

#include "executor/mkt_stream_manager/core.hpp"

namespace corvanite::mkt_stream_manager::bybit {

struct BybitMktStreamManager {
    Core core;
    bool testnet = false;
    bool is_spot = false;

    // Logs "spawned bybit market streams" (lite_connections, full_connections, batch_size,
    // testnet, is_spot).
    void start(const std::vector<Instrument>& instruments);
    // Logs "refreshing bybit market streams" (old_count, new_count), aborts every task and
    // starts again over `instruments` and the unchanged full list.
    void refresh(const std::vector<Instrument>& instruments);
    // Logs "shutting down bybit market streams" and aborts every task.
    void shutdown();
    bool all_tasks_running() const { return core.all_tasks_running(); }
    void abort_all_tasks() { core.abort_all_tasks(); }
};

// A batch size of 0 is refused (std::invalid_argument) rather than divided by.
BybitMktStreamManager new_manager(Executor runtime, events::EventSender event_tx, std::size_t batch_size, bool testnet,
                                  bool is_spot, const std::vector<Instrument>& lite, std::vector<Instrument> full);

}  // namespace corvanite::mkt_stream_manager::bybit
