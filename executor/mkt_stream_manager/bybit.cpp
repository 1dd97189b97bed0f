#include "executor/mkt_stream_manager/bybit.hpp"

#include <stdexcept>
#include <utility>

#include "exchange_lib/log/log.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/bybit.hpp"

namespace corvanite::mkt_stream_manager::bybit {

namespace {

namespace mds = mkt_data_stream::bybit;
using mds::MarketChannel;

constexpr std::string_view kTarget = "executor::mkt_stream_manager::bybit";

std::vector<MarketChannel> channels_of(Family family) {
    if (family == Family::Lite) return {MarketChannel::BookTicker, MarketChannel::Candle1m};
    return {MarketChannel::Trade, MarketChannel::Depth50};
}

}  // namespace

void BybitMktStreamManager::start(const std::vector<Instrument>& instruments) {
    core.start(instruments, [&](Family family, std::vector<Instrument> chunk) {
        return mds::spawn(core.runtime,
                          mds::BybitMarketStream(std::move(chunk), channels_of(family), testnet, core.event_tx, is_spot));
    });
    log::info(kTarget, "spawned bybit market streams",
              {{"lite_connections", core.lite_tasks.size()},
               {"full_connections", core.full_tasks.size()},
               {"batch_size", core.batch_size},
               {"testnet", testnet},
               {"is_spot", is_spot}});
}

void BybitMktStreamManager::refresh(const std::vector<Instrument>& instruments) {
    log::info(kTarget, "refreshing bybit market streams",
              {{"old_count", core.lite_instruments.size()}, {"new_count", instruments.size()}});
    core.abort_all_tasks();
    start(instruments);
}

void BybitMktStreamManager::shutdown() {
    log::info(kTarget, "shutting down bybit market streams");
    core.abort_all_tasks();
}

BybitMktStreamManager new_manager(Executor runtime, events::EventSender event_tx, std::size_t batch_size, bool testnet,
                                  bool is_spot, const std::vector<Instrument>& lite, std::vector<Instrument> full) {
    if (batch_size == 0) throw std::invalid_argument("bybit market streams: batch size must be at least 1");
    BybitMktStreamManager m{Core(std::move(runtime), std::move(event_tx), batch_size, false, std::move(full)), testnet,
                            is_spot};
    m.start(lite);
    return m;
}

}  // namespace corvanite::mkt_stream_manager::bybit
