#pragma once
// The record every exchange's market-data manager is built on: the stream tasks it owns,
// split into lite connections (book ticker, candles) and full connections (trades, depth),
// and what it needs to spawn them again.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/instrument.hpp"
#include "exchange_lib/runtime/task.hpp"

namespace corvanite::mkt_stream_manager {

using primitives::Instrument;
using Executor = boost::asio::any_io_executor;

enum class Family : std::uint8_t { Lite, Full };

// Consecutive chunks of at most `batch_size` instruments, in list order (a batch size of 0
// counts as 1).
std::vector<std::vector<Instrument>> chunks(const std::vector<Instrument>& list, std::size_t batch_size);

struct Core {
    Executor runtime;
    std::vector<Instrument> lite_instruments;
    std::vector<Instrument> full_instruments;  // given at construction, never replaced
    std::vector<runtime::TaskHandle> lite_tasks;
    std::vector<runtime::TaskHandle> full_tasks;
    std::size_t batch_size = 50;
    bool vip = false;
    events::EventSender event_tx;

    Core(Executor runtime, events::EventSender event_tx, std::size_t batch_size, bool vip,
         std::vector<Instrument> full_instruments);
    Core(Core&& other) noexcept;
    Core& operator=(Core&& other) noexcept;
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;
    // A manager dropped without a shutdown (failed warm-up, an exception unwinding through
    // the executor) leaves no stream running.
    ~Core();

    // Takes `lite` as the lite list and spawns one task per chunk of each list:
    // `spawn(Family, std::vector<Instrument> chunk)` gives the chunk's task handle.
    template <class Spawn>
    void start(const std::vector<Instrument>& lite, Spawn&& spawn) {
        lite_instruments = lite;
        for (auto& chunk : chunks(lite_instruments, batch_size)) {
            lite_tasks.push_back(spawn(Family::Lite, std::move(chunk)));
        }
        for (auto& chunk : chunks(full_instruments, batch_size)) {
            full_tasks.push_back(spawn(Family::Full, std::move(chunk)));
        }
    }

    // No task of either list has finished (ended, failed or been aborted). True when empty.
    bool all_tasks_running() const;
    // Requests the abort of every task and empties both lists; never waits.
    void abort_all_tasks();
};

}  // namespace corvanite::mkt_stream_manager
