#include "executor/strategy/signal_v20/signal_modifiers/scale_v1.hpp"

#include <algorithm>
#include <cmath>

namespace corvanite::strategy::signal_v20::signal_modifiers::scale_v1 {

namespace {
constexpr std::int64_t kSampleEveryMs = 100;
constexpr double kMinSampledSignal = 1e-5;
constexpr std::int64_t kReturnHorizonMs = 60000;
constexpr std::int64_t kPairLifetimeMs = 14400000;
constexpr std::size_t kMinPairs = 300;
constexpr std::int64_t kMinPairSpanMs = 7200000;
constexpr double kMinVariance = 1e-8;
}  // namespace

double ScaleV1::apply(const StrategyInput& input, double x) {
    pending_ = true;
    pending_signal_ = x;
    pending_mid_ = input.mid();
    update(input.now_ms, input.book.bid, input.book.ask);
    return x * (std::clamp(correction_slope(), -1.0, 1.0) * scale_gain_ + 1.0);
}

double ScaleV1::correction_slope() const {
    const auto n = static_cast<double>(pairs_.size());
    if (pairs_.size() < kMinPairs || pairs_.back().ts_ms - pairs_.front().ts_ms < kMinPairSpanMs) return 0.0;
    const double var = std::max(0.0, sum_ss_ - sum_s_ * sum_s_ / n);
    if (var < kMinVariance) return 0.0;
    return (sum_sr_ - sum_s_ * sum_r_ / n) / var - 1.0;
}

void ScaleV1::update(std::int64_t now_ms, double bid, double ask) {
    if (now_ms - last_sample_ms_ >= kSampleEveryMs) {
        last_sample_ms_ = now_ms;
        if (pending_ && std::abs(pending_signal_) > kMinSampledSignal)
            samples_.push_back({now_ms, pending_signal_, pending_mid_});
    }
    const double mid = (bid + ask) / 2.0;
    while (!samples_.empty() && now_ms - samples_.front().ts_ms >= kReturnHorizonMs) {
        const Sample s = samples_.front();
        samples_.pop_front();
        if (!(mid > 0) || !(s.mid > 0)) continue;
        double ret = std::log(mid / s.mid);
        bound_.push(std::abs(ret));
        if (bound_.count() >= bound_.warm_count()) {
            const double q = bound_.quantile();
            ret = std::clamp(ret, -q, q);
        }
        pairs_.push_back({s.ts_ms, s.signal, ret});
        sum_s_ += s.signal;
        sum_r_ += ret;
        sum_ss_ += s.signal * s.signal;
        sum_sr_ += s.signal * ret;
    }
    while (!pairs_.empty() && pairs_.front().ts_ms <= now_ms - kPairLifetimeMs) {
        const Pair& p = pairs_.front();
        sum_s_ -= p.signal;
        sum_r_ -= p.ret;
        sum_ss_ -= p.signal * p.signal;
        sum_sr_ -= p.signal * p.ret;
        pairs_.pop_front();
    }
    if (pairs_.empty()) sum_s_ = sum_r_ = sum_ss_ = sum_sr_ = 0.0;
}

}  // namespace corvanite::strategy::signal_v20::signal_modifiers::scale_v1
