#pragma once
// Scales the signal by how well past signals predicted the next minute's return: the slope
// of realised log returns on signals, learned over the last four hours.
#include <cstdint>
#include <deque>

#include "executor/strategy/signal_v20/input.hpp"
#include "executor/strategy/signal_v20/utils.hpp"

namespace corvanite::strategy::signal_v20::signal_modifiers::scale_v1 {

// Capacity and quantile of the bound on learned returns.
inline constexpr std::size_t kBoundCapacity = 2000;
inline constexpr double kBoundQuantile = 0.99;

class ScaleV1 {
public:
    explicit ScaleV1(double scale_gain, std::size_t bound_capacity = kBoundCapacity,
                     double bound_quantile = kBoundQuantile)
        : scale_gain_(scale_gain), bound_(bound_capacity, bound_quantile) {}

    // Remembers x as the pending signal, samples, and gives x scaled by the learned slope.
    double apply(const StrategyInput& input, double x);
    // Samples the pending signal every 100 ms and pairs minute-old samples with their return.
    void update(std::int64_t now_ms, double bid, double ask);

    // 0 until enough pairs over a long enough span are held.
    double correction_slope() const;
    std::size_t pair_count() const { return pairs_.size(); }
    std::size_t sample_count() const { return samples_.size(); }

private:
    struct Sample {
        std::int64_t ts_ms;
        double signal;
        double mid;
    };
    struct Pair {
        std::int64_t ts_ms;
        double signal;
        double ret;
    };

    double scale_gain_;
    bool pending_ = false;
    double pending_signal_ = 0.0;
    double pending_mid_ = 0.0;
    std::int64_t last_sample_ms_ = 0;
    std::deque<Sample> samples_;
    std::deque<Pair> pairs_;
    double sum_s_ = 0.0, sum_r_ = 0.0, sum_ss_ = 0.0, sum_sr_ = 0.0;
    RollingQuantile bound_;
};

}  // namespace corvanite::strategy::signal_v20::signal_modifiers::scale_v1
