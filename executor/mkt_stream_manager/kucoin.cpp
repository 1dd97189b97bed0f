#include "executor/mkt_stream_manager/kucoin.hpp"

#include <stdexcept>
#include <utility>

#include "exchange_lib/log/log.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/kucoin.hpp"

namespace corvanite::mkt_stream_manager::kucoin {

namespace {

namespace mds = mkt_data_stream::kucoin;
using mds::StreamChannel;

constexpr std::string_view kTarget = "executor::mkt_stream_manager::kucoin";

std::vector<StreamChannel> channels_of(Family family) {
    if (family == Family::Lite) return {StreamChannel::BookTicker, StreamChannel::Candles};
    return {StreamChannel::Trades, StreamChannel::Depth50};
}

std::vector<primitives::Symbol> symbols_of(const std::vector<Instrument>& chunk) {
    std::vector<primitives::Symbol> out;
    out.reserve(chunk.size());
    for (const Instrument& i : chunk) out.push_back(i.symbol);
    return out;
}

}  // namespace

void KucoinMktStreamManager::start(const std::vector<Instrument>& instruments) {
    core.start(instruments, [&](Family family, std::vector<Instrument> chunk) {
        auto stream = mds::KucoinMarketStream::new_futures(core.runtime, symbols_of(chunk), channels_of(family), sandbox,
                                                           core.event_tx);
        if (spot) stream = mds::KucoinMarketStream::new_spot(std::move(stream));
        return mds::spawn(core.runtime, std::move(stream));
    });
    log::info(kTarget, "spawned kucoin market streams",
              {{"lite_connections", core.lite_tasks.size()},
               {"full_connections", core.full_tasks.size()},
               {"batch_size", core.batch_size},
               {"sandbox", sandbox}});
}

void KucoinMktStreamManager::refresh(const std::vector<Instrument>& instruments) {
    log::info(kTarget, "refreshing kucoin market streams",
              {{"old_count", core.lite_instruments.size()}, {"new_count", instruments.size()}});
    core.abort_all_tasks();
    start(instruments);
}

void KucoinMktStreamManager::shutdown() {
    log::info(kTarget, "shutting down kucoin market streams");
    core.abort_all_tasks();
}

KucoinMktStreamManager new_manager(Executor runtime, events::EventSender event_tx, std::size_t batch_size, bool sandbox,
                                   bool spot, const std::vector<Instrument>& lite, std::vector<Instrument> full) {
    if (batch_size == 0) throw std::invalid_argument("kucoin market streams: batch size must be at least 1");
    KucoinMktStreamManager m{Core(std::move(runtime), std::move(event_tx), batch_size, false, std::move(full)), sandbox,
                             spot};
    m.start(lite);
    return m;
}

}  // namespace corvanite::mkt_stream_manager::kucoin
