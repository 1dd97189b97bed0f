#pragma once
// The seeded schedule checker: one seed draws a venue (how its words on a position are dated),
// a ticket (maker, taker or TWAP, spot or derivative) and every fault of the run, and the
// executor's real handler, tables and strategies trade against an in-process venue model on
// the test clock. A ledger of what the venue really did is checked after every event.
//
// Nothing in a run reads the real clock or another thread: the same seed on the same build
// replays the same schedule, event for event.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace corvanite::schedule {

struct Result {
    std::uint64_t seed = 0;
    std::string shape;  // "derivative-timed maker buy 0.06 of 120s", ...
    std::size_t events = 0;  // handled by the executor
    std::vector<std::string> violations;  // the first few, each once
    std::string trace;  // with `trace` asked: what the venue did, what reached the daemon, ...
    bool ok() const { return violations.empty(); }
};

// Holds the process-wide parts a run needs (the test clock, the pinned wall clock, the report
// runtime, the log filter): one per process, runs one schedule at a time.
class Runner {
public:
    Runner();
    ~Runner();
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    Result run(std::uint64_t seed, bool trace = false);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// The seed's run again with its trace, as a failure prints it.
std::string explain(Runner& runner, std::uint64_t seed);

}  // namespace corvanite::schedule
