#pragma once
// Aster's market-data manager: lite connections (book ticker, 1-minute klines) over chunks of
// `batch_size` instruments and full connections (aggregated trades, depth) over the full
// list, one AsterMarketStream task each, on the futures or spot stream host.
#include <vector>

#include "executor/mkt_stream_manager/core.hpp"

namespace corvanite::mkt_stream_manager::aster {

struct AsterMktStreamManager {
    Core core;
    bool testnet = false;
    bool spot = false;

    // Logs "spawned aster market streams" (lite_connections, full_connections, batch_size, testnet).
    void start(const std::vector<Instrument>& instruments);
    // Logs "refreshing aster market streams" (old_count, new_count), aborts and starts again.
    void refresh(const std::vector<Instrument>& instruments);
    // Logs "shutting down aster market streams" and aborts every task.
    void shutdown();
    bool all_tasks_running() const { return core.all_tasks_running(); }
    void abort_all_tasks() { core.abort_all_tasks(); }
};

// A batch size of 0 is refused (std::invalid_argument).
AsterMktStreamManager new_manager(Executor runtime, events::EventSender event_tx, std::size_t batch_size, bool testnet,
                                  bool spot, const std::vector<Instrument>& lite, std::vector<Instrument> full);

}  // namespace corvanite::mkt_stream_manager::aster
