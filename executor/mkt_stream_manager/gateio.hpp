#pragma once
// Gate.io's market-data manager (spot or USDT futures): lite connections (book tickers and
// one-minute candles) over chunks of `batch_size` instruments and full connections (trades)
// over the full-data instruments, one GateioMarketStream task each.
#include <cstddef>
#include <vector>

#include "executor/mkt_stream_manager/core.hpp"

namespace corvanite::mkt_stream_manager::gateio {

struct GateioMktStreamManager {
    Core core;
    bool testnet = false;
    bool spot = false;

    // Logs "spawned gateio market streams" (lite_connections, full_connections, batch_size, testnet).
    void start(const std::vector<Instrument>& instruments);
    // Logs "refreshing gateio market streams" (old_count, new_count), aborts every task and
    // starts again over `instruments`.
    void refresh(const std::vector<Instrument>& instruments);
    // Logs "shutting down gateio market streams" and aborts every task.
    void shutdown();
    bool all_tasks_running() const { return core.all_tasks_running(); }
    void abort_all_tasks() { core.abort_all_tasks(); }
};

// A batch size of 0 is refused (std::invalid_argument) rather than divided by.
GateioMktStreamManager new_manager(Executor runtime, events::EventSender event_tx, std::size_t batch_size, bool testnet,
                                   bool spot, const std::vector<Instrument>& lite, std::vector<Instrument> full);

}  // namespace corvanite::mkt_stream_manager::gateio
