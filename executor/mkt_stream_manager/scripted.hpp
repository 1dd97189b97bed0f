#pragma once
// The test venue's market-data manager: the same record and steps as an exchange's, with
// its stream tasks made by a function the caller supplies (a scripted stream against a
// loopback server, for instance).
#include <functional>
#include <vector>

#include "executor/mkt_stream_manager/core.hpp"

namespace corvanite::mkt_stream_manager::scripted {

// Spawns the task of one connection covering `chunk`.
using SpawnChunk = std::function<runtime::TaskHandle(const Executor& runtime, const events::EventSender& event_tx,
                                                     Family family, std::vector<Instrument> chunk)>;

struct Manager {
    Core core;
    SpawnChunk spawn_chunk;

    // Logs "spawned scripted market streams" (lite_connections, full_connections, batch_size).
    void start(const std::vector<Instrument>& lite);
    // Logs "refreshing scripted market streams" (old_count, new_count), aborts all, starts.
    void refresh(const std::vector<Instrument>& lite);
    // Logs "shutting down scripted market streams", aborts all.
    void shutdown();
    bool all_tasks_running() const { return core.all_tasks_running(); }
    void abort_all_tasks() { core.abort_all_tasks(); }
};

}  // namespace corvanite::mkt_stream_manager::scripted
