#pragma once
// Risk checks on the whole account of one executor, and their verdicts. Each check carries
// its limits and its own small state; the event handler runs them around every event and
// keeps the most severe verdict. Times are passed in. Event-loop thread only.
#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>
#include <variant>

#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/market_state/market_state.hpp"
#include "exchange_lib/primitives/account.hpp"
#include "exchange_lib/primitives/symbol.hpp"
#include "executor/ticket_manager.hpp"

namespace corvanite::risk_manager {

using events::RiskAction;
using primitives::Symbol;
using BalanceMap = std::unordered_map<primitives::Asset, primitives::Balance>;
using ticket_manager::MarketStateMap;
using ticket_manager::PositionMap;

// Unexplained position changes are counted over this window.
inline constexpr std::int64_t kUnauthorizedWindowMs = 600'000;
// A ticket closed less than this long ago still explains a position change.
inline constexpr std::int64_t kClosedTicketGraceMs = 5000;
// Position updates this soon after a ticket's creation are not judged against its corridor.
inline constexpr std::int64_t kOverflowGraceMs = 1000;

struct NavLoss {
    double soft_ratio = 0.0;
    double hard_ratio = 0.0;
    std::int64_t cooldown_ms = 0;
    double reference_nav = 0.0;  // the loss is measured against it
    double base_nav = 0.0;       // the amount the ratios multiply
    std::int64_t last_alert_ts_ms = 0;
};

struct Exposure {
    double soft_ratio = 0.0;
    double hard_ratio = 0.0;
    std::int64_t cooldown_ms = 0;
    double base = 0.0;
    std::int64_t last_alert_ts_ms = 0;
};

struct MarginRatio {
    double threshold = 0.0;
    std::int64_t cooldown_ms = 0;
    std::int64_t last_alert_ts_ms = 0;
};

struct UnauthorizedPosition {
    std::deque<std::int64_t> change_times;  // recent unexplained changes, oldest first
};

struct PositionOverflow {
    double slack_ratio = 0.0;
};

struct EventLoop {
    std::optional<std::uint64_t> max_backlog;  // events waiting in the channel
    std::optional<std::int64_t> max_lag_ms;
};

// Tags 0..5 in this order.
using RiskCheck = std::variant<NavLoss, Exposure, MarginRatio, UnauthorizedPosition, PositionOverflow, EventLoop>;
using RiskChecks = std::vector<RiskCheck>;

// Sum of |size| x mid x contract value over the positions whose symbol has a book ticker.
double gross_exposure(const PositionMap& positions, const MarketStateMap& market);
// The smallest size the symbol trades in: 0 without market state.
double min_tradable_size(const Symbol& symbol, const MarketStateMap& market);

RiskAction check_nav(NavLoss& check, const BalanceMap& wallet, const BalanceMap& margin, const PositionMap& positions,
                     const MarketStateMap& market, std::int64_t now_ms);
RiskAction check_exposure(Exposure& check, const PositionMap& positions, const MarketStateMap& market,
                          std::int64_t now_ms);
RiskAction check_margin_ratio(MarginRatio& check, double ratio, std::int64_t now_ms);

// The overflow check of a PositionUpdate; None for any other event.
RiskAction check_position_update(const PositionOverflow& check, const MarketStateMap& market,
                                 const ticket_manager::TicketManager& tickets, const events::ExecutorEvent& event);
// `backlog`: the events waiting in the executor's channel.
RiskAction check_event_loop(const EventLoop& check, std::size_t backlog, const events::ExecutorEvent& event,
                            std::int64_t now_ms);

namespace unauthorized_position {

// A change of the symbol's position that no ticket explains.
RiskAction check_unauthorized_change(UnauthorizedPosition& check, const Symbol& symbol, double new_size,
                                     const PositionMap& positions, const ticket_manager::TicketManager& tickets,
                                     std::int64_t now_ms);
// The new position against the corridor of the symbol's open ticket; `m` the symbol's
// smallest tradable size.
RiskAction check_position_overflow(const PositionOverflow& check, const Symbol& symbol,
                                   const primitives::Position& position, const ticket_manager::TicketManager& tickets,
                                   double m);

}  // namespace unauthorized_position

}  // namespace corvanite::risk_manager
