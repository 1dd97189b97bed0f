#include "executor/mkt_stream_manager/gateio.hpp"

#include <stdexcept>
#include <utility>

#include "exchange_lib/log/log.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/gateio.hpp"

namespace corvanite::mkt_stream_manager::gateio {

namespace {

namespace mds = mkt_data_stream::gateio;
using mds::ChannelKind;

constexpr std::string_view kTarget = "executor::mkt_stream_manager::gateio";

std::vector<ChannelKind> kinds_of(Family family) {
    if (family == Family::Lite) return {ChannelKind::BookTicker, ChannelKind::Candlesticks};
    return {ChannelKind::Trades};
}

}  // namespace

void GateioMktStreamManager::start(const std::vector<Instrument>& instruments) {
    core.start(instruments, [&](Family family, std::vector<Instrument> chunk) {
        return mds::spawn(core.runtime, mds::GateioMarketStream(std::move(chunk), kinds_of(family), core.event_tx, spot, testnet));
    });
    log::info(kTarget, "spawned gateio market streams",
              {{"lite_connections", core.lite_tasks.size()},
               {"full_connections", core.full_tasks.size()},
               {"batch_size", core.batch_size},
               {"testnet", testnet}});
}

void GateioMktStreamManager::refresh(const std::vector<Instrument>& instruments) {
    log::info(kTarget, "refreshing gateio market streams",
              {{"old_count", core.lite_instruments.size()}, {"new_count", instruments.size()}});
    core.abort_all_tasks();
    start(instruments);
}

void GateioMktStreamManager::shutdown() {
    log::info(kTarget, "shutting down gateio market streams");
    core.abort_all_tasks();
}

GateioMktStreamManager new_manager(Executor runtime, events::EventSender event_tx, std::size_t batch_size, bool testnet,
                                   bool spot, const std::vector<Instrument>& lite, std::vector<Instrument> full) {
    if (batch_size == 0) throw std::invalid_argument("gateio market streams: batch size must be at least 1");
    GateioMktStreamManager m{Core(std::move(runtime), std::move(event_tx), batch_size, false, std::move(full)), testnet,
                             spot};
    m.start(lite);
    return m;
}

}  // namespace corvanite::mkt_stream_manager::gateio
