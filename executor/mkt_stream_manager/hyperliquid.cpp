#include "executor/mkt_stream_manager/hyperliquid.hpp"

#include <stdexcept>
#include <utility>

#include "exchange_lib/log/log.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/hyperliquid.hpp"

namespace corvanite::mkt_stream_manager::hyperliquid {

namespace {

namespace mds = mkt_data_stream::hyperliquid;

constexpr std::string_view kTarget = "executor::mkt_stream_manager::hyperliquid";

std::vector<std::uint8_t> channels_of(Family family) {
    if (family == Family::Lite) return {mds::kBookTicker, mds::kCandles};
    return {mds::kTrades, mds::kBookL2};
}

}  // namespace

void HyperliquidMktStreamManager::start(const std::vector<Instrument>& instruments) {
    core.start(instruments, [&](Family family, std::vector<Instrument> chunk) {
        return mds::spawn(core.runtime,
                          mds::HyperliquidMarketStream(std::move(chunk), channels_of(family), core.event_tx, coin_map, testnet));
    });
    log::info(kTarget, "spawned hyperliquid market streams",
              {{"lite_connections", core.lite_tasks.size()},
               {"full_connections", core.full_tasks.size()},
               {"batch_size", core.batch_size},
               {"testnet", testnet}});
}

void HyperliquidMktStreamManager::refresh(const std::vector<Instrument>& instruments) {
    log::info(kTarget, "refreshing hyperliquid market streams",
              {{"old_count", core.lite_instruments.size()}, {"new_count", instruments.size()}});
    core.abort_all_tasks();
    start(instruments);
}

void HyperliquidMktStreamManager::shutdown() {
    log::info(kTarget, "shutting down hyperliquid market streams");
    core.abort_all_tasks();
}

HyperliquidMktStreamManager new_manager(Executor runtime, events::EventSender event_tx, std::size_t batch_size,
                                        bool testnet, const std::vector<Instrument>& lite, std::vector<Instrument> full,
                                        corvanite::hyperliquid::CoinMap coin_map) {
    if (batch_size == 0) throw std::invalid_argument("hyperliquid market streams: batch size must be at least 1");
    HyperliquidMktStreamManager m{Core(std::move(runtime), std::move(event_tx), batch_size, false, std::move(full)),
                                  std::move(coin_map), testnet};
    m.start(lite);
    return m;
}

}  // namespace corvanite::mkt_stream_manager::hyperliquid
