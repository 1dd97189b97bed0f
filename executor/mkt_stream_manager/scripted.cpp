#include "executor/mkt_stream_manager/scripted.hpp"

#include "exchange_lib/log/log.hpp"

namespace corvanite::mkt_stream_manager::scripted {

namespace {
constexpr std::string_view kTarget = "executor::mkt_stream_manager::scripted";
}

void Manager::start(const std::vector<Instrument>& lite) {
    core.start(lite, [this](Family family, std::vector<Instrument> chunk) {
        return spawn_chunk(core.runtime, core.event_tx, family, std::move(chunk));
    });
    log::info(kTarget, "spawned scripted market streams",
              {{"lite_connections", core.lite_tasks.size()},
               {"full_connections", core.full_tasks.size()},
               {"batch_size", core.batch_size}});
}

void Manager::refresh(const std::vector<Instrument>& lite) {
    log::info(kTarget, "refreshing scripted market streams",
              {{"old_count", core.lite_instruments.size()}, {"new_count", lite.size()}});
    core.abort_all_tasks();
    start(lite);
}

void Manager::shutdown() {
    log::info(kTarget, "shutting down scripted market streams");
    core.abort_all_tasks();
}

}  // namespace corvanite::mkt_stream_manager::scripted
