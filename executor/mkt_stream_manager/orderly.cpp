#include "executor/mkt_stream_manager/orderly.hpp"

#include <stdexcept>
#include <utility>

#include "exchange_lib/log/log.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/orderly.hpp"

namespace corvanite::mkt_stream_manager::orderly {

namespace {

namespace mds = mkt_data_stream::orderly;
using mds::Topic;

constexpr std::string_view kTarget = "executor::mkt_stream_manager::orderly";

}  // namespace

void OrderlyMktStreamManager::start(const std::vector<Instrument>& instruments) {
    core.start(instruments, [&](Family family, std::vector<Instrument> chunk) {
        // One-minute bars come with the book: nothing else keeps them current after warm-up.
        std::vector<Topic> topics = family == Family::Lite ? std::vector<Topic>{Topic::Bbo, Topic::Kline1m}
                                                           : std::vector<Topic>{Topic::Trade};
        return mds::spawn(core.runtime, mds::OrderlyMarketStream(std::move(chunk), std::move(topics), account_id,
                                                                 core.event_tx, testnet));
    });
    log::info(kTarget, "spawned orderly market streams",
              {{"lite_connections", core.lite_tasks.size()},
               {"full_connections", core.full_tasks.size()},
               {"batch_size", core.batch_size},
               {"testnet", testnet}});
}

void OrderlyMktStreamManager::refresh(const std::vector<Instrument>& instruments) {
    log::info(kTarget, "refreshing orderly market streams",
              {{"old_count", core.lite_instruments.size()}, {"new_count", instruments.size()}});
    core.abort_all_tasks();
    start(instruments);
}

void OrderlyMktStreamManager::shutdown() {
    log::info(kTarget, "shutting down orderly market streams");
    core.abort_all_tasks();
}

OrderlyMktStreamManager new_manager(Executor runtime, events::EventSender event_tx, std::size_t batch_size,
                                    bool testnet, std::string account_id, const std::vector<Instrument>& lite,
                                    std::vector<Instrument> full) {
    if (batch_size == 0) throw std::invalid_argument("orderly market streams: batch size must be at least 1");
    OrderlyMktStreamManager m{Core(std::move(runtime), std::move(event_tx), batch_size, false, std::move(full)),
                              testnet, std::move(account_id)};
    m.start(lite);
    return m;
}

}  // namespace corvanite::mkt_stream_manager::orderly
