#pragma once
// Hyperliquid's market-data manager (perpetuals or spot): lite connections (bbo and one-minute
// candles) over chunks of `batch_size` instruments and full connections (trades and l2Book)
// over the full-data instruments, one HyperliquidMarketStream task each, every stream with
// its own copy of the market's coin map.
#include <cstddef>
#include <vector>

#include "exchange_lib/api/hyperliquid/rest.hpp"
#include "executor/mkt_stream_manager/core.hpp"

namespace corvanite::mkt_stream_manager::hyperliquid {

struct HyperliquidMktStreamManager {
    Core core;
    corvanite::hyperliquid::CoinMap coin_map;
    bool testnet = false;

    // Logs "spawned hyperliquid market streams" (lite_connections, full_connections, batch_size, testnet).
    void start(const std::vector<Instrument>& instruments);
    // Logs "refreshing hyperliquid market streams" (old_count, new_count), aborts every task
    // and starts again over `instruments`.
    void refresh(const std::vector<Instrument>& instruments);
    // Logs "shutting down hyperliquid market streams" and aborts every task.
    void shutdown();
    bool all_tasks_running() const { return core.all_tasks_running(); }
    void abort_all_tasks() { core.abort_all_tasks(); }
};

// A batch size of 0 is refused (std::invalid_argument) rather than divided by.
HyperliquidMktStreamManager new_manager(Executor runtime, events::EventSender event_tx, std::size_t batch_size,
                                        bool testnet, const std::vector<Instrument>& lite, std::vector<Instrument> full,
                                        corvanite::hyperliquid::CoinMap coin_map);

}  // namespace corvanite::mkt_stream_manager::hyperliquid
