#include "executor/strategy/signal_v20/substrategies/common.hpp"

namespace corvanite::strategy::signal_v20::substrategies {

double prediction_of(SignalKind kind, const SignalCopy& s) {
    switch (static_cast<std::uint8_t>(kind) % 3) {
        case 0: return s.y_pred;
        case 1: return s.smoothed_y_pred;
        default: return s.smoothed_y_pred_by_price;
    }
}

double raw_signal(SignalKind kind, const StrategyInput& input) {
    const double s = prediction_of(kind, input.signal);
    if (static_cast<std::uint8_t>(kind) < 3) return s;
    const double scale = input.signal.mid_price > 0 ? input.mid_rounded / input.signal.mid_price : 1.0;
    return s * scale;
}

bool EdgeCache::refresh(const StrategyInput& input, bool with_adverse) {
    if (!input.updated && input.now_ms - edge_ms_ <= kMaxAgeMs) return false;
    edge_ = signal_modifiers::apply_all(modifiers_, input, history_, raw_signal(kind_, input) * gain_);
    // The adverse measure comes in basis points; the edge is a log return.
    if (with_adverse) edge_ += input.sgn() * input.signal.adverse_bp * 1e-4;
    edge_ms_ = input.now_ms;
    return true;
}

}  // namespace corvanite::strategy::signal_v20::substrategies
