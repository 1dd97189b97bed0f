#pragma once
// Binance's market-data manager: lite connections (book ticker and 1-minute candles) over
// chunks of the executor's instruments, and on live futures full connections (trades and
// depth) over the full-data instruments. Live futures and the futures testnet run two
// sockets per lite connection (public and candle), spot one.
#include <vector>

#include "executor/mkt_stream_manager/core.hpp"

namespace corvanite::mkt_stream_manager::binance {

struct BinanceMktStreamManager {
    // lite_instruments are the `symbols` of the lite connections, full_instruments the
    // full-data instruments (fixed at construction).
    Core core;
    bool is_spot = false;
    bool testnet = false;  // the streams use their market's testnet stream host

    // Spawns by the manager's market: spawn_spot_streams or spawn_futures_streams.
    void start(const std::vector<Instrument>& instruments);
    void refresh(const std::vector<Instrument>& instruments);
    void shutdown();
    bool all_tasks_running() const { return core.all_tasks_running(); }
    void abort_all_tasks() { core.abort_all_tasks(); }
};

// Live futures (the market-maker stream host with `vip`): lite and full connections.
BinanceMktStreamManager new_futures(Executor runtime, events::EventSender event_tx, std::size_t batch_size, bool vip,
                                    const std::vector<Instrument>& instruments,
                                    std::vector<Instrument> full_data_instruments);
// Spot, live or testnet; lite connections only (`vip` has no effect on spot hosts).
BinanceMktStreamManager new_spot(Executor runtime, events::EventSender event_tx, std::size_t batch_size, bool vip,
                                 const std::vector<Instrument>& instruments, bool testnet);

// Logs "spawned binance market streams" (lite_connections, full_connections, batch_size, vip).
void spawn_futures_streams(BinanceMktStreamManager& m, const std::vector<Instrument>& instruments);
// Logs "spawned binance spot market streams" (lite_connections, testnet).
void spawn_spot_streams(BinanceMktStreamManager& m, const std::vector<Instrument>& instruments);
// The futures testnet manager: chunks of 50, lite connections only. Logs "spawned binance
// testnet market streams" (lite_connections).
BinanceMktStreamManager spawn_testnet_streams(Executor runtime, events::EventSender event_tx,
                                              std::vector<Instrument> instruments);
// Logs "refreshing binance market streams" (old_count, new_count), aborts every task and
// spawns again over `instruments`; the full-data instruments stay.
void refresh(BinanceMktStreamManager& m, const std::vector<Instrument>& instruments);
// Logs "shutting down binance market streams" and aborts every task.
void shutdown(BinanceMktStreamManager& m);
// No task of either list has finished; true when there are none.
bool all_tasks_running(const BinanceMktStreamManager& m);

}  // namespace corvanite::mkt_stream_manager::binance
