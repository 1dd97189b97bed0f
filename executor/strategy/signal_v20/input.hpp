#pragma once
// What a symbol strategy hands to each of its sub-strategies on one event: the book, the
// instrument, the ticket's target against the position, the latest signal and the open sizes
// of the strategy's own orders.
#include <cstdint>

#include "exchange_lib/events/signal.hpp"
#include "exchange_lib/primitives/instrument.hpp"
#include "exchange_lib/primitives/market_data.hpp"
#include "executor/lots.hpp"

namespace corvanite::strategy::signal_v20 {

// The part of the latest signal the sub-strategies read.
struct SignalCopy {
    events::SignalMetadata metadata;
    double mid_price = 0.0;
    double y_pred = 0.0;
    double smoothed_y_pred = 0.0;
    double smoothed_y_pred_by_price = 0.0;
    double composite_volatility = 0.0;
    double reference_volatility = 0.0;
    double adverse_bp = 0.0;
};

struct StrategyInput {
    primitives::BookTicker book;
    const primitives::InstrumentInfo* info = nullptr;  // never null once built
    std::int64_t now_ms = 0;
    double target = 0.0;    // the live ticket's target, 0 without one
    double position = 0.0;
    double remaining = 0.0;  // target - position
    double threshold = 0.0;  // the lot when the order would only reduce, else min_qty
    double min_qty = 0.0;
    SignalCopy signal;
    double open_taking = 0.0;  // signed open size of the symbol's live Ioc orders
    double open_resting = 0.0;  // the same for post-only orders
    double open_total = 0.0;
    double initial_size = 0.0;
    double mid_rounded = 0.0;  // the book mid to 8 decimals
    bool live = false;
    bool reduce_only = false;
    bool done = false;
    bool updated = false;
    bool taker_cooling = false;
    bool maker_cooling = false;

    double mid() const { return (book.bid + book.ask) / 2.0; }
    bool buying() const { return remaining >= 0.0; }
    double sgn() const { return remaining >= 0.0 ? 1.0 : -1.0; }
    // A size against the threshold or min_qty, by the instrument's lot.
    bool short_of(double size, double minimum) const { return lots::short_of(size, minimum, info->lot_size); }
    bool reaches(double size, double minimum) const { return lots::reaches(size, minimum, info->lot_size); }
};

}  // namespace corvanite::strategy::signal_v20
