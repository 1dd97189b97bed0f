#pragma once
// KuCoin's market-data manager (futures or spot): lite connections (book ticker, one-minute
// candles) over chunks of `batch_size` symbols and full connections (trades, top-50 book)
// over the full-data list, one KucoinMarketStream task each.
#include <cstddef>
#include <vector>

#include "executor/mkt_stream_manager/core.hpp"

namespace corvanite::mkt_stream_manager::kucoin {

struct KucoinMktStreamManager {
    Core core;
    bool sandbox = false;
    bool spot = false;

    // Logs "spawned kucoin market streams" (lite_connections, full_connections, batch_size, sandbox).
    void start(const std::vector<Instrument>& instruments);
    // Logs "refreshing kucoin market streams" (old_count, new_count), aborts every task and starts again.
    void refresh(const std::vector<Instrument>& instruments);
    // Logs "shutting down kucoin market streams" and aborts every task.
    void shutdown();
    bool all_tasks_running() const { return core.all_tasks_running(); }
    void abort_all_tasks() { core.abort_all_tasks(); }
};

// A batch size of 0 is refused (std::invalid_argument) rather than divided by.
KucoinMktStreamManager new_manager(Executor runtime, events::EventSender event_tx, std::size_t batch_size, bool sandbox,
                                   bool spot, const std::vector<Instrument>& lite, std::vector<Instrument> full);

}  // namespace corvanite::mkt_stream_manager::kucoin
