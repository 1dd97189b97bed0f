#pragma once
// Bitget's market-data manager (futures or spot, classic or unified account): lite connections
// (ticker and one-minute candles) over chunks of `batch_size` instruments and full connections
// (trades and five-level books) over the full-data instruments, one BitgetMarketStream task
// each, on the classic or unified public stream by the account mode.
#include <cstddef>
#include <vector>

#include "exchange_lib/primitives/account.hpp"
#include "executor/mkt_stream_manager/core.hpp"

namespace corvanite::mkt_stream_manager::bitget {

using primitives::BitgetAccountMode;

struct BitgetMktStreamManager {
    Core core;
    BitgetAccountMode account_mode = BitgetAccountMode::Classic;
    bool spot = false;

    // Logs "spawned bitget market streams" (lite_connections, full_connections, batch_size, mode).
    void start(const std::vector<Instrument>& instruments);
    // Logs "refreshing bitget market streams" (old_count, new_count), aborts every task and
    // starts again over `instruments`.
    void refresh(const std::vector<Instrument>& instruments);
    // Logs "shutting down bitget market streams" and aborts every task.
    void shutdown();
    bool all_tasks_running() const { return core.all_tasks_running(); }
    void abort_all_tasks() { core.abort_all_tasks(); }
};

// A batch size of 0 is refused (std::invalid_argument) rather than divided by.
BitgetMktStreamManager new_manager(Executor runtime, events::EventSender event_tx, std::size_t batch_size,
                                   BitgetAccountMode mode, bool spot, const std::vector<Instrument>& lite,
                                   std::vector<Instrument> full);

}  // namespace corvanite::mkt_stream_manager::bitget
