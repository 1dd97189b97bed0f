#include "executor/mkt_stream_manager/bitget.hpp"

#include <stdexcept>
#include <utility>

#include "exchange_lib/log/log.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/bitget.hpp"

namespace corvanite::mkt_stream_manager::bitget {

namespace {

namespace mds = mkt_data_stream::bitget;
using mds::BitgetMarketTopic;

constexpr std::string_view kTarget = "executor::mkt_stream_manager::bitget";

std::vector<BitgetMarketTopic> topics_of(Family family) {
    if (family == Family::Lite) return {BitgetMarketTopic::Ticker, BitgetMarketTopic::Candle};
    return {BitgetMarketTopic::Trade, BitgetMarketTopic::Books};
}

std::string_view mode_text(BitgetAccountMode m) { return m == BitgetAccountMode::Uta ? "Uta" : "Classic"; }

}  // namespace

void BitgetMktStreamManager::start(const std::vector<Instrument>& instruments) {
    const bool uta = account_mode == BitgetAccountMode::Uta;
    core.start(instruments, [&](Family family, std::vector<Instrument> chunk) {
        // The live host always: market data never comes from the demo environment.
        return mds::spawn(core.runtime,
                          mds::BitgetMarketStream(std::move(chunk), topics_of(family), core.event_tx, spot, uta, false));
    });
    log::info(kTarget, "spawned bitget market streams",
              {{"lite_connections", core.lite_tasks.size()},
               {"full_connections", core.full_tasks.size()},
               {"batch_size", core.batch_size},
               {"mode", mode_text(account_mode)}});
}

void BitgetMktStreamManager::refresh(const std::vector<Instrument>& instruments) {
    log::info(kTarget, "refreshing bitget market streams",
              {{"old_count", core.lite_instruments.size()}, {"new_count", instruments.size()}});
    core.abort_all_tasks();
    start(instruments);
}

void BitgetMktStreamManager::shutdown() {
    log::info(kTarget, "shutting down bitget market streams");
    core.abort_all_tasks();
}

BitgetMktStreamManager new_manager(Executor runtime, events::EventSender event_tx, std::size_t batch_size,
                                   BitgetAccountMode mode, bool spot, const std::vector<Instrument>& lite,
                                   std::vector<Instrument> full) {
    if (batch_size == 0) throw std::invalid_argument("bitget market streams: batch size must be at least 1");
    BitgetMktStreamManager m{Core(std::move(runtime), std::move(event_tx), batch_size, false, std::move(full)), mode,
                             spot};
    m.start(lite);
    return m;
}

}  // namespace corvanite::mkt_stream_manager::bitget
