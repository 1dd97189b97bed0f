#pragma once
// OKX's market-data manager: lite connections (bbo-tbt on the public socket, 1-minute candles
// on the business socket) over chunks of `batch_size` instruments and full connections
// (trades, books) over the full-data instruments, one OkxMarketStream task each.
#include <vector>

#include "executor/mkt_stream_manager/core.hpp"

namespace corvanite::mkt_stream_manager::okx {

struct OkxMktStreamManager {
    Core core;

    // Logs "spawned okx market streams" (lite_connections, full_connections, batch_size, vip).
    void start(const std::vector<Instrument>& instruments);
    // Logs "refreshing okx market streams" (old_count, new_count), aborts every task and starts
    // again over `instruments` and the unchanged full list.
    void refresh(const std::vector<Instrument>& instruments);
    // Logs "shutting down okx market streams" and aborts every task.
    void shutdown();
    bool all_tasks_running() const { return core.all_tasks_running(); }
    void abort_all_tasks() { core.abort_all_tasks(); }
};

// A batch size of 0 is refused (std::invalid_argument) rather than divided by.
OkxMktStreamManager new_manager(Executor runtime, events::EventSender event_tx, std::size_t batch_size, bool vip,
                                const std::vector<Instrument>& lite, std::vector<Instrument> full);

}  // namespace corvanite::mkt_stream_manager::okx
