#include "executor/mkt_stream_manager/aster.hpp"

#include <stdexcept>
#include <utility>

#include "exchange_lib/log/log.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/aster.hpp"

namespace corvanite::mkt_stream_manager::aster {

namespace {

namespace mds = mkt_data_stream::aster;

constexpr std::string_view kTarget = "executor::mkt_stream_manager::aster";

std::vector<mds::Channel> channels_of(Family family) {
    if (family == Family::Lite) return {mds::Channel::BookTicker, mds::Channel::Kline1m};
    return {mds::Channel::AggTrade, mds::Channel::Depth};
}

std::vector<primitives::Symbol> symbols_of(const std::vector<Instrument>& chunk) {
    std::vector<primitives::Symbol> out;
    out.reserve(chunk.size());
    for (const auto& i : chunk) out.push_back(i.symbol);
    return out;
}

}  // namespace

void AsterMktStreamManager::start(const std::vector<Instrument>& instruments) {
    core.start(instruments, [&](Family family, std::vector<Instrument> chunk) {
        return mds::spawn(core.runtime,
                          mds::AsterMarketStream(symbols_of(chunk), channels_of(family), core.event_tx, testnet, spot));
    });
    log::info(kTarget, "spawned aster market streams",
              {{"lite_connections", core.lite_tasks.size()},
               {"full_connections", core.full_tasks.size()},
               {"batch_size", core.batch_size},
               {"testnet", testnet}});
}

void AsterMktStreamManager::refresh(const std::vector<Instrument>& instruments) {
    log::info(kTarget, "refreshing aster market streams",
              {{"old_count", core.lite_instruments.size()}, {"new_count", instruments.size()}});
    core.abort_all_tasks();
    start(instruments);
}

void AsterMktStreamManager::shutdown() {
    log::info(kTarget, "shutting down aster market streams");
    core.abort_all_tasks();
}

AsterMktStreamManager new_manager(Executor runtime, events::EventSender event_tx, std::size_t batch_size, bool testnet,
                                  bool spot, const std::vector<Instrument>& lite, std::vector<Instrument> full) {
    if (batch_size == 0) throw std::invalid_argument("aster market streams: batch size must be at least 1");
    AsterMktStreamManager m{Core(std::move(runtime), std::move(event_tx), batch_size, false, std::move(full)), testnet,
                            spot};
    m.start(lite);
    return m;
}

}  // namespace corvanite::mkt_stream_manager::aster
