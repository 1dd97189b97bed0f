#pragma once
// A hot-frame reader against its floor in one run: both sides timed in turn, batch by batch,
// so a loaded machine slows both alike. Reports each side's best batch per frame, their ratio
// and the reader's allocations per frame. Include bench/alloc_counter.hpp first, from this
// program's one file.
//
//     hot_ratio(state, [&] { return read_one_frame_to_an_event(); },   // false: no record
//                      [&] { return simdjson_reads_the_same_fields(); });
#include <algorithm>
#include <chrono>
#include <cstdint>

#include <benchmark/benchmark.h>

#include "bench/received_frame.hpp"

template <class Reader, class Floor>
void hot_ratio(benchmark::State& state, Reader&& reader, Floor&& floor) {
    constexpr int kBatch = 64;
    using Clock = std::chrono::steady_clock;
    if (!reader() || !floor()) {  // buffers at their size; both must find the record
        state.SkipWithError("no record");
        return;
    }
    Clock::duration best_reader = Clock::duration::max();
    Clock::duration best_floor = Clock::duration::max();
    std::uint64_t allocs = 0;
    for (auto _ : state) {
        const std::uint64_t a0 = bench_allocs::count();
        const auto t0 = Clock::now();
        for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(reader());
        const auto t1 = Clock::now();
        allocs += bench_allocs::count() - a0;
        for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(floor());
        const auto t2 = Clock::now();
        best_reader = std::min(best_reader, t1 - t0);
        best_floor = std::min(best_floor, t2 - t1);
    }
    const double reader_ns = std::chrono::duration<double, std::nano>(best_reader).count() / kBatch;
    const double floor_ns = std::chrono::duration<double, std::nano>(best_floor).count() / kBatch;
    state.counters["reader_ns"] = reader_ns;
    state.counters["simdjson_ns"] = floor_ns;
    state.counters["ratio"] = reader_ns / floor_ns;
    state.counters["allocs_per_frame"] =
        static_cast<double>(allocs) / static_cast<double>(std::max<std::int64_t>(1, state.iterations()) * kBatch);
}
