#include "executor/mkt_stream_manager/okx.hpp"

#include <stdexcept>
#include <utility>

#include "exchange_lib/log/log.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/okx.hpp"

namespace corvanite::mkt_stream_manager::okx {

namespace {

namespace mds = mkt_data_stream::okx;
using mds::OkxStreamChannel;

constexpr std::string_view kTarget = "executor::mkt_stream_manager::okx";

std::vector<OkxStreamChannel> channels_of(Family family) {
    if (family == Family::Lite) return {OkxStreamChannel::BookTicker, OkxStreamChannel::Candles};
    return {OkxStreamChannel::Trades, OkxStreamChannel::Books};
}

}  // namespace

void OkxMktStreamManager::start(const std::vector<Instrument>& instruments) {
    core.start(instruments, [&](Family family, std::vector<Instrument> chunk) {
        return mds::spawn(core.runtime, mds::OkxMarketStream(std::move(chunk), channels_of(family), core.event_tx, core.vip));
    });
    log::info(kTarget, "spawned okx market streams",
              {{"lite_connections", core.lite_tasks.size()},
               {"full_connections", core.full_tasks.size()},
               {"batch_size", core.batch_size},
               {"vip", core.vip}});
}

void OkxMktStreamManager::refresh(const std::vector<Instrument>& instruments) {
    log::info(kTarget, "refreshing okx market streams",
              {{"old_count", core.lite_instruments.size()}, {"new_count", instruments.size()}});
    core.abort_all_tasks();
    start(instruments);
}

void OkxMktStreamManager::shutdown() {
    log::info(kTarget, "shutting down okx market streams");
    core.abort_all_tasks();
}

OkxMktStreamManager new_manager(Executor runtime, events::EventSender event_tx, std::size_t batch_size, bool vip,
                                const std::vector<Instrument>& lite, std::vector<Instrument> full) {
    if (batch_size == 0) throw std::invalid_argument("okx market streams: batch size must be at least 1");
    OkxMktStreamManager m{Core(std::move(runtime), std::move(event_tx), batch_size, vip, std::move(full))};
    m.start(lite);
    return m;
}

}  // namespace corvanite::mkt_stream_manager::okx
