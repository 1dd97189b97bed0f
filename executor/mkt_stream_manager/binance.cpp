#include "executor/mkt_stream_manager/binance.hpp"

#include <utility>

#include "exchange_lib/log/log.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/binance.hpp"

namespace corvanite::mkt_stream_manager::binance {

namespace {

namespace mds = mkt_data_stream::binance;
using mds::Channel;

constexpr std::string_view kTarget = "executor::mkt_stream_manager::binance";
constexpr std::size_t kTestnetBatchSize = 50;

std::vector<Channel> lite_channels() { return {Channel::BookTicker, Channel::Candle1m}; }
std::vector<Channel> full_channels() { return {Channel::Trade, Channel::DepthUpdate}; }

// One task per chunk; each gets its own copies of the chunk, the channels and the sender.
runtime::TaskHandle spawn_chunk(const Core& core, std::vector<Instrument> chunk, std::vector<Channel> channels,
                                bool vip, bool testnet, bool is_spot) {
    return mds::spawn(core.runtime, mds::BinanceMarketStream(std::move(chunk), std::move(channels), core.event_tx, vip,
                                                             testnet, is_spot));
}

}  // namespace

void BinanceMktStreamManager::start(const std::vector<Instrument>& instruments) {
    if (is_spot) {
        spawn_spot_streams(*this, instruments);
    } else {
        spawn_futures_streams(*this, instruments);
    }
}

void BinanceMktStreamManager::refresh(const std::vector<Instrument>& instruments) {
    binance::refresh(*this, instruments);
}

void BinanceMktStreamManager::shutdown() { binance::shutdown(*this); }

BinanceMktStreamManager new_futures(Executor runtime, events::EventSender event_tx, std::size_t batch_size, bool vip,
                                    const std::vector<Instrument>& instruments,
                                    std::vector<Instrument> full_data_instruments) {
    BinanceMktStreamManager m{
        Core(std::move(runtime), std::move(event_tx), batch_size, vip, std::move(full_data_instruments)), false, false};
    spawn_futures_streams(m, instruments);
    return m;
}

BinanceMktStreamManager new_spot(Executor runtime, events::EventSender event_tx, std::size_t batch_size, bool vip,
                                 const std::vector<Instrument>& instruments, bool testnet) {
    BinanceMktStreamManager m{Core(std::move(runtime), std::move(event_tx), batch_size, vip, {}), true, testnet};
    spawn_spot_streams(m, instruments);
    return m;
}

void spawn_futures_streams(BinanceMktStreamManager& m, const std::vector<Instrument>& instruments) {
    Core& core = m.core;
    core.start(instruments, [&](Family family, std::vector<Instrument> chunk) {
        return spawn_chunk(core, std::move(chunk), family == Family::Lite ? lite_channels() : full_channels(), core.vip,
                           m.testnet, false);
    });
    log::info(kTarget, "spawned binance market streams",
              {{"lite_connections", core.lite_tasks.size()},
               {"full_connections", core.full_tasks.size()},
               {"batch_size", core.batch_size},
               {"vip", core.vip}});
}

void spawn_spot_streams(BinanceMktStreamManager& m, const std::vector<Instrument>& instruments) {
    Core& core = m.core;
    // A spot manager has no full-data instruments, so only lite chunks are spawned.
    core.start(instruments, [&](Family, std::vector<Instrument> chunk) {
        return spawn_chunk(core, std::move(chunk), lite_channels(), false, m.testnet, true);
    });
    log::info(kTarget, "spawned binance spot market streams",
              {{"lite_connections", core.lite_tasks.size()}, {"testnet", m.testnet}});
}

BinanceMktStreamManager spawn_testnet_streams(Executor runtime, events::EventSender event_tx,
                                              std::vector<Instrument> instruments) {
    BinanceMktStreamManager m{Core(std::move(runtime), std::move(event_tx), kTestnetBatchSize, false, {}), false, true};
    Core& core = m.core;
    core.start(instruments, [&](Family, std::vector<Instrument> chunk) {
        return spawn_chunk(core, std::move(chunk), lite_channels(), false, true, false);
    });
    log::info(kTarget, "spawned binance testnet market streams", {{"lite_connections", core.lite_tasks.size()}});
    return m;
}

void refresh(BinanceMktStreamManager& m, const std::vector<Instrument>& instruments) {
    log::info(kTarget, "refreshing binance market streams",
              {{"old_count", m.core.lite_instruments.size()}, {"new_count", instruments.size()}});
    m.core.abort_all_tasks();
    m.start(instruments);
}

void shutdown(BinanceMktStreamManager& m) {
    log::info(kTarget, "shutting down binance market streams");
    m.core.abort_all_tasks();
}

bool all_tasks_running(const BinanceMktStreamManager& m) { return m.core.all_tasks_running(); }

}  // namespace corvanite::mkt_stream_manager::binance
