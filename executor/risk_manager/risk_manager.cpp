#include "executor/risk_manager/risk_manager.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "exchange_lib/json_text/json_text.hpp"
#include "exchange_lib/primitives/debug_text.hpp"
#include "exchange_lib/primitives/valuation.hpp"
#include "exchange_lib/utils/round.hpp"

namespace corvanite::risk_manager {

namespace {

constexpr double kEps = 1e-8;

bool cooldown_passed(std::int64_t last_alert_ts_ms, std::int64_t cooldown_ms, std::int64_t now_ms) {
    return last_alert_ts_ms + cooldown_ms < now_ms;
}

std::string plain(double d) { return json_text::positional(d); }

}  // namespace

double gross_exposure(const PositionMap& positions, const MarketStateMap& market) {
    double e = -0.0;
    for (const auto& [symbol, p] : positions) {
        auto m = market.find(symbol);
        if (m == market.end()) continue;
        const std::optional<double> mid = ticket_manager::mid_price(m->second);
        if (!mid) continue;
        e += std::abs(p.size) * *mid * m->second.instrument_info.contract_value;
    }
    return e;
}

double min_tradable_size(const Symbol& symbol, const MarketStateMap& market) {
    auto m = market.find(symbol);
    if (m == market.end()) return 0.0;
    const auto& info = m->second.instrument_info;
    double o = std::max(info.lot_size, info.min_order_size);
    if (const std::optional<double> mid = ticket_manager::mid_price(m->second); mid && *mid > 0.0) {
        o = std::max(o, info.min_notional / (*mid * info.contract_value));
    }
    if (!(info.lot_size > 0.0)) return utils::round_1e8(o);
    return utils::ceil_to_grid(o, info.lot_size);
}

RiskAction check_nav(NavLoss& check, const BalanceMap& wallet, const BalanceMap& margin, const PositionMap& positions,
                     const MarketStateMap& market, std::int64_t now_ms) {
    const double nav = executor::utils::account_nav(wallet, margin, positions, market).total;
    const double loss = check.reference_nav - nav;
    if (loss >= check.hard_ratio * check.base_nav) {
        return RiskAction::emergency(fmt::format("NAV hard breach: loss ${:.2f}, nav ${:.2f}", loss, nav));
    }
    if (loss >= check.soft_ratio * check.base_nav && cooldown_passed(check.last_alert_ts_ms, check.cooldown_ms, now_ms)) {
        check.last_alert_ts_ms = now_ms;
        return RiskAction::alert(fmt::format("NAV soft breach: loss ${:.2f}, nav ${:.2f}", loss, nav));
    }
    return RiskAction::none();
}

RiskAction check_exposure(Exposure& check, const PositionMap& positions, const MarketStateMap& market,
                          std::int64_t now_ms) {
    const double e = gross_exposure(positions, market);
    const double hard = check.hard_ratio * check.base;
    if (e >= hard) return RiskAction::emergency(fmt::format("exposure hard breach: ${:.0f} >= ${:.0f}", e, hard));
    const double soft = check.soft_ratio * check.base;
    if (e >= soft && cooldown_passed(check.last_alert_ts_ms, check.cooldown_ms, now_ms)) {
        check.last_alert_ts_ms = now_ms;
        return RiskAction::alert(fmt::format("exposure soft breach: ${:.0f} >= ${:.0f}", e, soft));
    }
    return RiskAction::none();
}

RiskAction check_margin_ratio(MarginRatio& check, double ratio, std::int64_t now_ms) {
    if (ratio >= check.threshold && cooldown_passed(check.last_alert_ts_ms, check.cooldown_ms, now_ms)) {
        check.last_alert_ts_ms = now_ms;
        return RiskAction::alert(fmt::format("margin ratio {:.4f} >= threshold {:.4f}", ratio, check.threshold));
    }
    return RiskAction::none();
}

RiskAction check_position_update(const PositionOverflow& check, const MarketStateMap& market,
                                 const ticket_manager::TicketManager& tickets, const events::ExecutorEvent& event) {
    const auto* update = std::get_if<events::ev::PositionUpdate>(&event);
    if (update == nullptr) return RiskAction::none();
    const double m = min_tradable_size(update->symbol, market);
    return unauthorized_position::check_position_overflow(check, update->symbol, update->position, tickets, m);
}

RiskAction check_event_loop(const EventLoop& check, std::size_t backlog, const events::ExecutorEvent& event,
                            std::int64_t now_ms) {
    RiskAction action;
    if (check.max_backlog && backlog > *check.max_backlog) {
        action = RiskAction::restart(fmt::format("event buffer overflow: {} > {}", backlog, *check.max_backlog));
    }
    if (const auto* sample = std::get_if<events::ev::LatencySample>(&event)) {
        const std::int64_t lag = now_ms - sample->ts_ms;
        if (check.max_lag_ms && lag > *check.max_lag_ms) {
            action.merge(RiskAction::restart(fmt::format("event loop lag: {}ms > {}ms", lag, *check.max_lag_ms)));
        }
    }
    return action;
}

namespace unauthorized_position {

RiskAction check_unauthorized_change(UnauthorizedPosition& check, const Symbol& symbol, double new_size,
                                     const PositionMap& positions, const ticket_manager::TicketManager& tickets,
                                     std::int64_t now_ms) {
    auto p = positions.find(symbol);
    const double old_size = p == positions.end() ? 0.0 : p->second.size;
    if (std::abs(old_size - new_size) < kEps) return RiskAction::none();
    if (const auto* entry = tickets.find(symbol)) {
        if (entry->is_open() || now_ms - *entry->closed_ts_ms < kClosedTicketGraceMs) return RiskAction::none();
    }
    check.change_times.push_back(now_ms);
    while (!check.change_times.empty() && check.change_times.front() < now_ms - kUnauthorizedWindowMs) {
        check.change_times.pop_front();
    }
    std::string msg = "unauthorized position change on " + primitives::debug_text(symbol) + ": " + plain(old_size) +
                      " → " + plain(new_size);
    if (check.change_times.size() >= 3) return RiskAction::pause(std::move(msg));
    return RiskAction::alert(std::move(msg));
}

RiskAction check_position_overflow(const PositionOverflow& check, const Symbol& symbol,
                                   const primitives::Position& position, const ticket_manager::TicketManager& tickets,
                                   double m) {
    const double s = 2.0 * m;
    const auto* entry = tickets.find(symbol);
    if (entry == nullptr || !entry->is_open()) return RiskAction::none();
    if (position.update_ts_ms < entry->ticket.created_ts_ms + kOverflowGraceMs) return RiskAction::none();
    const double target = entry->ticket.target_position;
    const double init = entry->init_position;
    const double w = std::max(std::abs(init - target) * check.slack_ratio, s);
    const double low = target >= init ? init - s : target - w;
    const double high = target >= init ? target + w : init + s;
    if (position.size < low - kEps || position.size > high + kEps) {
        return RiskAction::restart("position overflow on " + primitives::debug_text(symbol) +
                                   ": size=" + plain(position.size) + ", range=[" + plain(low) + ", " + plain(high) +
                                   "]");
    }
    return RiskAction::none();
}

}  // namespace unauthorized_position

}  // namespace corvanite::risk_manager
