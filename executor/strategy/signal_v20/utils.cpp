#include "executor/strategy/signal_v20/utils.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace corvanite::strategy::signal_v20 {

namespace {
constexpr std::size_t kRangeWindow = 20;
constexpr double kRangeFloor = 1e-6;
constexpr double kGkFloor = 1e-12;
}  // namespace

double bar_volatility(std::span<const primitives::Bar> bars, std::size_t count) {
    const std::size_t take = std::min(bars.size(), count + kRangeWindow - 1);
    std::deque<double> ranges;
    std::deque<double> values;
    std::size_t walked = 0;
    // Oldest first.
    for (std::size_t i = take; i-- > 0;) {
        const primitives::Bar& b = bars[i];
        const double range = b.close <= 0 ? kRangeFloor : std::sqrt(std::max((b.high - b.low) / b.close, kRangeFloor));
        ranges.push_back(range);
        if (ranges.size() > kRangeWindow) ranges.pop_front();
        if (++walked < kRangeWindow) continue;
        double gk = kRangeFloor;
        if (b.open > 0 && b.high > 0 && b.low > 0 && b.close > 0) {
            const double hl = std::log(b.high / b.low);
            const double co = std::log(b.close / b.open);
            gk = std::sqrt(std::max(0.5 * hl * hl - (2.0 * std::log(2.0) - 1.0) * co * co, kGkFloor));
        }
        double mean = 0.0;
        for (double r : ranges) mean += r;
        mean /= static_cast<double>(ranges.size());
        values.push_back(std::pow(gk, 0.3) * std::pow(mean, 1.4));
        if (values.size() > count) values.pop_front();
    }
    if (values.empty()) return 0.0;
    double weighted = 0.0;
    double weights = 0.0;
    double w = 1.0;
    for (double v : values) {
        weighted += w * v;
        weights += w;
        w += 1.0;
    }
    return 0.5 * weighted / weights;
}

void RollingQuantile::push(double value) {
    if (window_.size() >= capacity_) {
        const Item oldest = window_.front();
        window_.pop_front();
        if (lower_.erase(oldest) == 0) upper_.erase(oldest);
    }
    const Item item{value, next_++};
    window_.push_back(item);
    const auto wanted = std::max<std::size_t>(
        1, static_cast<std::size_t>(std::floor(static_cast<double>(window_.size()) * q_)));
    if (lower_.size() < wanted) {
        upper_.insert(item);
        lower_.insert(*upper_.begin());
        upper_.erase(upper_.begin());
    } else {
        lower_.insert(item);
        upper_.insert(*std::prev(lower_.end()));
        lower_.erase(std::prev(lower_.end()));
    }
}

double RollingQuantile::quantile() const {
    const std::size_t n = window_.size();
    if (n < warm_count() || n == 0) return 0.0;
    if (n == 1) return window_.front().first;
    if (lower_.empty()) return upper_.begin()->first;
    const double low = std::prev(lower_.end())->first;
    if (upper_.empty()) return low;
    const double high = upper_.begin()->first;
    if (std::abs(q_ - 0.5) <= 2.220446049250313e-16) return n % 2 == 1 ? high : (low + high) / 2.0;
    return low + (high - low) * (1.0 - q_);
}

Xoshiro256pp::Xoshiro256pp(std::uint64_t seed) {
    for (auto& word : s_) {
        seed += 0x9e3779b97f4a7c15ULL;
        std::uint64_t z = seed;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        word = z ^ (z >> 31);
    }
}

std::uint64_t Xoshiro256pp::operator()() {
    auto rotl = [](std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); };
    const std::uint64_t result = rotl(s_[0] + s_[3], 23) + s_[0];
    const std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
}

}  // namespace corvanite::strategy::signal_v20
