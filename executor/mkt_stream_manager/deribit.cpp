#include "executor/mkt_stream_manager/deribit.hpp"

#include <stdexcept>
#include <utility>

#include "exchange_lib/api/deribit/stream_frames.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/deribit.hpp"

namespace corvanite::mkt_stream_manager::deribit {

namespace {

namespace mds = mkt_data_stream::deribit;
namespace frames = corvanite::deribit::stream;

constexpr std::string_view kTarget = "executor::mkt_stream_manager::deribit";

std::vector<std::uint8_t> kinds_of(Family family) {
    if (family == Family::Lite) return {frames::kTicker, frames::kChart};
    return {frames::kTrades};
}

}  // namespace

void DeribitStreamManager::start(const std::vector<Instrument>& instruments) {
    core.start(instruments, [&](Family family, std::vector<Instrument> chunk) {
        return mds::spawn(core.runtime, mds::DeribitMarketStream(std::move(chunk), kinds_of(family), core.event_tx, testnet));
    });
    log::info(kTarget, "spawned deribit market streams",
              {{"lite_connections", core.lite_tasks.size()},
               {"full_connections", core.full_tasks.size()},
               {"batch_size", core.batch_size},
               {"testnet", testnet}});
}

void DeribitStreamManager::refresh(const std::vector<Instrument>& instruments) {
    log::info(kTarget, "refreshing deribit market streams",
              {{"old_count", core.lite_instruments.size()}, {"new_count", instruments.size()}});
    core.abort_all_tasks();
    start(instruments);
}

void DeribitStreamManager::shutdown() {
    log::info(kTarget, "shutting down deribit market streams");
    core.abort_all_tasks();
}

DeribitStreamManager new_manager(Executor runtime, events::EventSender event_tx, std::size_t batch_size, bool testnet,
                                 const std::vector<Instrument>& lite, std::vector<Instrument> full) {
    if (batch_size == 0) throw std::invalid_argument("deribit market streams: batch size must be at least 1");
    DeribitStreamManager m{Core(std::move(runtime), std::move(event_tx), batch_size, false, std::move(full)), testnet};
    m.start(lite);
    return m;
}

}  // namespace corvanite::mkt_stream_manager::deribit
