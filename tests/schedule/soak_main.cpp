// Long soaks: schedules from a first seed on, each checked; the failing seeds are printed one a
// line, then the figures: schedules, events, seconds.
//   schedule_soak FIRST COUNT [--trace]   (--trace: print each failing schedule's trace; of a single
//   schedule, its trace whether it fails or not, to set beside another build's)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/schedule/schedule.hpp"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: schedule_soak FIRST COUNT [--trace]\n");
        return 2;
    }
    const std::uint64_t first = std::strtoull(argv[1], nullptr, 10);
    const std::uint64_t count = std::strtoull(argv[2], nullptr, 10);
    const bool trace = argc > 3 && std::strcmp(argv[3], "--trace") == 0;
    corvanite::schedule::Runner runner;
    const auto started = std::chrono::steady_clock::now();
    std::uint64_t events = 0, failed = 0;
    for (std::uint64_t seed = first; seed < first + count; ++seed) {
        const corvanite::schedule::Result r = runner.run(seed);
        events += r.events;
        if (r.ok()) {
            if (trace && count == 1) std::printf("%s\n", corvanite::schedule::explain(runner, seed).c_str());
            continue;
        }
        ++failed;
        std::printf("FAIL seed %llu: %s | %s\n", static_cast<unsigned long long>(seed), r.violations.front().c_str(),
                    r.shape.c_str());
        if (trace) std::printf("%s\n", corvanite::schedule::explain(runner, seed).c_str());
        std::fflush(stdout);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("schedules %llu events %llu seconds %.1f failed %llu\n", static_cast<unsigned long long>(count),
                static_cast<unsigned long long>(events), seconds, static_cast<unsigned long long>(failed));
    return failed == 0 ? 0 : 1;
}
