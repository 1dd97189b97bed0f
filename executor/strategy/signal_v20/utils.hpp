#pragma once
// Estimators of the signal-driven strategy: a volatility estimate over candles, a rolling
// quantile over a fixed window, and the generator of the ladder's stochastic rounding.
#include <cstdint>
#include <deque>
#include <set>
#include <span>
#include <utility>

#include "exchange_lib/primitives/market_data.hpp"

namespace corvanite::strategy::signal_v20 {

// Candles newest first. 0 with fewer than 20 candles; otherwise half the weighted mean (newest
// heaviest) of the last `count` range-scaled Garman-Klass values over count + 19 candles.
double bar_volatility(std::span<const primitives::Bar> bars, std::size_t count);

// The q-quantile of the last `capacity` values, kept in a lower and an upper part.
class RollingQuantile {
public:
    RollingQuantile(std::size_t capacity, double q) : capacity_(capacity == 0 ? 1 : capacity), q_(q) {}

    void push(double value);
    // 0 until half the window is held.
    double quantile() const;
    std::size_t count() const { return window_.size(); }
    std::size_t capacity() const { return capacity_; }
    // At least this many values are held before the quantile means anything.
    std::size_t warm_count() const { return capacity_ / 2 == 0 ? 1 : capacity_ / 2; }

private:
    using Item = std::pair<double, std::uint64_t>;  // value, insertion number
    std::size_t capacity_;
    double q_;
    std::uint64_t next_ = 0;
    std::deque<Item> window_;
    std::set<Item> lower_;
    std::set<Item> upper_;
};

// xoshiro256++, seeded through splitmix64.
class Xoshiro256pp {
public:
    using result_type = std::uint64_t;
    explicit Xoshiro256pp(std::uint64_t seed);
    std::uint64_t operator()();
    static constexpr std::uint64_t min() { return 0; }
    static constexpr std::uint64_t max() { return ~std::uint64_t{0}; }

private:
    std::uint64_t s_[4];
};

}  // namespace corvanite::strategy::signal_v20
