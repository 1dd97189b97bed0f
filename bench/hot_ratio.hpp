#pragma once
// A hot-frame reader against its floor in one run, over a connection's worth of frames: both
// sides read the same mix of frames (many symbols, varied values) in turn, pass by pass, so a
// loaded machine slows both alike and neither gains from one frame kept hot in the caches and
// branch predictors. Reports each side's best pass per frame, their ratio and the reader's
// allocations per frame. Include bench/alloc_counter.hpp first, from this program's one file.
//
//     const FrameMix mix = frame_mix({kTicker, kSnapshot}, "BTC");
//     hot_ratio(state, mix, [&](std::size_t i) { return read_to_an_event(mix.text[i]); },   // false: no record
//                           [&](std::size_t i) { return simdjson_reads_the_same_fields(mix.padded[i]); });
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include "bench/received_frame.hpp"

// Base assets a busy connection carries, upper case. A base the frame holds already (its quote,
// say) is left out of its mix.
inline constexpr std::array<std::string_view, 20> kMixBases = {
    "BTC", "ETH", "SOL", "XRP", "DOGE", "ADA", "AVAX", "LINK", "DOT", "LTC",
    "BCH", "TRX", "ATOM", "NEAR", "APT", "ARB", "SUI", "FIL", "UNI", "AAVE"};

struct FrameMix {
    std::vector<std::string> text;  // as received, with a connection's spare room after each
    std::vector<simdjson::padded_string> padded;
    std::vector<std::string> bases;  // the bases in the mix, upper case
    std::size_t size() const { return text.size(); }
};

namespace frame_mix_detail {
inline std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return out;
}
// Each `from` that starts a word ("btcusdt@", "PI_XBTUSD", not "method" for "eth").
inline void replace_all(std::string& s, std::string_view from, std::string_view to) {
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    for (std::size_t at = s.find(from); at != std::string::npos;) {
        if (at > 0 && letter(s[at - 1])) {
            at = s.find(from, at + 1);
            continue;
        }
        s.replace(at, from.size(), to);
        at = s.find(from, at + to.size());
    }
}
// Zero to two more digits after each decimal fraction: values and lengths vary, and two prices
// that differed still differ the same way (a bid stays under its ask).
inline std::string vary_decimals(std::string_view s, std::uint64_t& seed) {
    std::string out;
    out.reserve(s.size() + 16);
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    for (std::size_t i = 0; i < s.size(); ++i) {
        out.push_back(s[i]);
        if (!(s[i] == '.' && i > 0 && digit(s[i - 1]) && i + 1 < s.size() && digit(s[i + 1]))) continue;
        if (s.substr(0, i).ends_with(R"("jsonrpc":"2)")) continue;  // the protocol's version, not a value
        while (i + 1 < s.size() && digit(s[i + 1])) out.push_back(s[++i]);
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        const unsigned extra = static_cast<unsigned>(seed >> 62) % 3;
        for (unsigned k = 0; k < extra; ++k) out.push_back(static_cast<char>('1' + (seed >> (40 + 3 * k)) % 9));
    }
    return out;
}
}  // namespace frame_mix_detail

// `count` frames made from the given ones in turn, each under the next base of kMixBases (in
// place of `base`, upper and lower case) with its fractions varied.
inline FrameMix frame_mix(std::initializer_list<std::string_view> frames, std::string_view base,
                          std::size_t count = 1024) {
    using namespace frame_mix_detail;
    FrameMix mix;
    mix.bases.emplace_back(base);
    for (std::string_view b : kMixBases) {
        bool taken = b.find(base) != std::string_view::npos || base.find(b) != std::string_view::npos;
        for (std::string_view f : frames) taken = taken || f.find(b) != std::string_view::npos;
        if (!taken) mix.bases.emplace_back(b);
    }
    std::uint64_t seed = 0x2545F4914F6CDD1DULL;
    const std::vector<std::string_view> from(frames);
    for (std::size_t i = 0; i < count; ++i) {
        std::string f(from[i % from.size()]);
        const std::string& to = mix.bases[(i / from.size()) % mix.bases.size()];
        if (to != base) {
            replace_all(f, base, to);
            replace_all(f, lower(base), lower(to));
        }
        mix.text.push_back(received_frame(vary_decimals(f, seed)));
        mix.padded.emplace_back(mix.text.back());
    }
    return mix;
}

template <class Reader, class Floor>
void hot_ratio(benchmark::State& state, const FrameMix& mix, Reader&& reader, Floor&& floor) {
    using Clock = std::chrono::steady_clock;
    const std::size_t n = mix.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (!reader(i) || !floor(i)) {  // buffers at their size; both must find every record
            state.SkipWithError(("no record in frame " + std::to_string(i) + ": " + mix.text[i]).c_str());
            return;
        }
    }
    Clock::duration best_reader = Clock::duration::max();
    Clock::duration best_floor = Clock::duration::max();
    std::uint64_t allocs = 0;
    for (auto _ : state) {
        const std::uint64_t a0 = bench_allocs::count();
        const auto t0 = Clock::now();
        for (std::size_t i = 0; i < n; ++i) benchmark::DoNotOptimize(reader(i));
        const auto t1 = Clock::now();
        allocs += bench_allocs::count() - a0;
        for (std::size_t i = 0; i < n; ++i) benchmark::DoNotOptimize(floor(i));
        const auto t2 = Clock::now();
        best_reader = std::min(best_reader, t1 - t0);
        best_floor = std::min(best_floor, t2 - t1);
    }
    const auto per_frame = [n](Clock::duration d) {
        return std::chrono::duration<double, std::nano>(d).count() / static_cast<double>(n);
    };
    state.counters["reader_ns"] = per_frame(best_reader);
    state.counters["simdjson_ns"] = per_frame(best_floor);
    state.counters["ratio"] = per_frame(best_reader) / per_frame(best_floor);
    state.counters["frames"] = static_cast<double>(n);
    state.counters["symbols"] = static_cast<double>(mix.bases.size());
    state.counters["allocs_per_frame"] =
        static_cast<double>(allocs) / static_cast<double>(std::max<std::int64_t>(1, state.iterations()) * static_cast<std::int64_t>(n));
}
