#pragma once
// Orderly's market-data manager: lite connections (bbo and one-minute klines) over chunks of `batch_size` instruments
// and full connections (trades) over the full-data instruments, one OrderlyMarketStream task
// each, every one on the account's stream address.
#include <cstddef>
#include <string>
#include <vector>

#include "executor/mkt_stream_manager/core.hpp"

namespace corvanite::mkt_stream_manager::orderly {

struct OrderlyMktStreamManager {
    Core core;
    bool testnet = false;
    std::string account_id;

    // Logs "spawned orderly market streams" (lite_connections, full_connections, batch_size, testnet).
    void start(const std::vector<Instrument>& instruments);
    // Logs "refreshing orderly market streams" (old_count, new_count), aborts every task and
    // starts again over `instruments`.
    void refresh(const std::vector<Instrument>& instruments);
    // Logs "shutting down orderly market streams" and aborts every task.
    void shutdown();
    bool all_tasks_running() const { return core.all_tasks_running(); }
    void abort_all_tasks() { core.abort_all_tasks(); }
};

// A batch size of 0 is refused (std::invalid_argument) rather than divided by.
OrderlyMktStreamManager new_manager(Executor runtime, events::EventSender event_tx, std::size_t batch_size,
                                    bool testnet, std::string account_id, const std::vector<Instrument>& lite,
                                    std::vector<Instrument> full);

}  // namespace corvanite::mkt_stream_manager::orderly
