#include "executor/ticket_manager.hpp"

#include <cmath>
#include <utility>

#include "exchange_lib/log/log.hpp"
#include "exchange_lib/utils/round.hpp"
#include "executor/lots.hpp"

namespace corvanite::ticket_manager {

namespace {

constexpr std::string_view kTarget = "executor::ticket_manager";
constexpr double kEps = 1e-8;

double position_of(const PositionMap& positions, const Symbol& symbol) {
    const auto it = positions.find(symbol);
    return it == positions.end() ? 0.0 : it->second.size;
}

bool same_sign(double a, double b) { return (a > 0.0 && b > 0.0) || (a < 0.0 && b < 0.0); }

// A non-spot ticket that only brings the position towards zero (or to zero).
bool only_reduces(bool spot, double target, double from) {
    return !spot && (target == 0.0 || (std::abs(target) < std::abs(from) && same_sign(target, from)));
}

bool is_spot(const primitives::InstrumentInfo& info) {
    return info.instrument.kind == primitives::InstrumentKind::Spot;
}

ActivatedTicket activated(const IncomingTicket& t, double init_position, double start_price) {
    return ActivatedTicket{t.ticket_id,     t.symbol,      t.strategy,    t.target_position, t.time_constraint_ms,
                           t.created_ts_ms, init_position, start_price};
}

ClosedTicket closed(const ManagedTicket& entry) {
    return ClosedTicket{entry.ticket.ticket_id, entry.ticket.symbol, utils::round_1e8(entry.traded), std::nullopt};
}

// A ticket that completed at `position`, with what it could not trade.
ClosedTicket completed(const ManagedTicket& entry, double position, const primitives::InstrumentInfo& info,
                       std::optional<double> mid) {
    ClosedTicket c = closed(entry);
    c.short_end = short_end(entry.ticket.target_position, entry.init_position, position, info, mid);
    return c;
}

}  // namespace

std::string_view ticket_status_text(TicketStatus s) {
    switch (s) {
        case TicketStatus::New: return "NEW";
        case TicketStatus::Open: return "OPEN";
        case TicketStatus::Complete: return "COMPLETE";
        case TicketStatus::Cancel: return "CANCEL";
    }
    return "NEW";
}

std::string_view cancel_reason_text(CancelReason r) {
    constexpr std::string_view texts[] = {"external", "superseded",          "stale",  "rejected",        "risk_breach",
                                          "insufficient_margin", "paused", "min_notional", "same_base_active"};
    const auto i = static_cast<std::size_t>(r);
    return i < std::size(texts) ? texts[i] : "external";
}

std::string_view cancel_reason_name(CancelReason r) {
    constexpr std::string_view names[] = {"External",           "Superseded", "Stale",       "Rejected",      "RiskBreach",
                                          "InsufficientMargin", "Paused",     "MinNotional", "SameBaseActive"};
    const auto i = static_cast<std::size_t>(r);
    return i < std::size(names) ? names[i] : "External";
}

double executed_position(double position, double init_position) { return utils::round_1e8(position - init_position); }

std::optional<double> mid_price(const MarketState& market) {
    if (!market.book_ticker) return std::nullopt;
    return utils::round_1e8((market.book_ticker->bid + market.book_ticker->ask) * 0.5);
}

std::string_view remainder_reason_text(RemainderReason r) {
    return r == RemainderReason::MinOrderSize ? "min_order_size" : "min_notional";
}

namespace {

// The venue minimum that a rest of this size misses, if any.
std::optional<RemainderReason> untradeable(double remaining, const primitives::InstrumentInfo& info,
                                           std::optional<double> mid) {
    // Without a book ticker the notional of the rest is unknown: only the size minima decide,
    // so a restored ticket is not completed merely because no quote has arrived yet.
    if (mid && lots::notional_short_of(remaining, *mid * info.contract_value, info.min_notional, info.lot_size))
        return RemainderReason::MinNotional;
    if (lots::short_of(remaining, info.min_order_size, info.lot_size)) return RemainderReason::MinOrderSize;
    return std::nullopt;
}

// The signed rest of the target once the position stands here.
double rest_of(double target, double init_position, double position) {
    return target - init_position - executed_position(position, init_position);
}

}  // namespace

bool is_complete(double target, double init_position, double position, const primitives::InstrumentInfo& info,
                 std::optional<double> mid) {
    const double remaining = std::abs(rest_of(target, init_position, position));
    if (only_reduces(is_spot(info), target, init_position)) return remaining < kEps;
    return untradeable(remaining, info, mid) || lots::short_of(remaining, info.lot_size, info.lot_size);
}

std::optional<ShortEnd> short_end(double target, double init_position, double position,
                                  const primitives::InstrumentInfo& info, std::optional<double> mid) {
    if (only_reduces(is_spot(info), target, init_position)) return std::nullopt;
    const double wanted = target - init_position;
    const double rest = rest_of(target, init_position, position);
    if (!same_sign(rest, wanted) || lots::short_of(std::abs(rest), info.lot_size, info.lot_size)) return std::nullopt;
    const std::optional<RemainderReason> reason = untradeable(std::abs(rest), info, mid);
    if (!reason) return std::nullopt;
    return ShortEnd{wanted, *reason};
}

std::optional<double> remainder_size(const ClosedTicket& ticket, double lot) {
    if (!ticket.short_end) return std::nullopt;
    const double wanted = ticket.short_end->wanted;
    const double rest = utils::round_1e8(wanted - ticket.executed_position);
    if (!same_sign(rest, wanted) || std::abs(rest) < kEps || lots::short_of(std::abs(rest), lot, lot))
        return std::nullopt;
    return lots::shown_size(std::abs(rest), lot);
}

AddOutcome TicketManager::add_ticket(IncomingTicket ticket, const PositionMap& positions,
                                     const MarketStateMap& market) {
    const auto m = market.find(ticket.symbol);
    if (m == market.end()) return Declined{std::move(ticket.ticket_id), CancelReason::Rejected};
    const MarketState& state = m->second;
    const std::optional<double> mid = mid_price(state);
    if (!mid) return Declined{std::move(ticket.ticket_id), CancelReason::Rejected};

    const double position = position_of(positions, ticket.symbol);
    const auto& info = state.instrument_info;
    const bool spot = is_spot(info);

    if (spot) {
        for (const auto& [symbol, entry] : tickets_) {
            if (entry.is_open() && symbol.base == ticket.symbol.base && symbol.quote != ticket.symbol.quote) {
                return Declined{std::move(ticket.ticket_id), CancelReason::SameBaseActive};
            }
        }
    }

    std::optional<ClosedTicket> superseded;
    double start = position;
    const auto existing = tickets_.find(ticket.symbol);
    if (existing != tickets_.end() && existing->second.is_open()) {
        if (ticket.created_ts_ms < existing->second.ticket.created_ts_ms) {
            return Declined{std::move(ticket.ticket_id), CancelReason::Superseded};
        }
        superseded = closed(existing->second);
        start = utils::round_1e8(existing->second.init_position + existing->second.traded);
    }

    if (spot && ticket.target_position < -kEps) return Declined{std::move(ticket.ticket_id), CancelReason::Rejected};

    const double delta = std::abs(ticket.target_position - position);
    const bool below = only_reduces(spot, ticket.target_position, position)
                           ? lots::short_of(delta, info.lot_size, info.lot_size)
                           : lots::below_minima(delta, *mid * info.contract_value, info);
    if (below) return Declined{std::move(ticket.ticket_id), CancelReason::MinNotional};

    // The record is shown and reported: the position as the venue counts it, not a binary sum of its parts.
    ActivatedTicket started = activated(ticket, lots::shown_size(start, info.lot_size), *mid);
    const Symbol symbol = ticket.symbol;
    tickets_.insert_or_assign(symbol, ManagedTicket{std::move(ticket), start, std::nullopt, 0, false});
    if (superseded) return add::Supersede{std::move(started), std::move(*superseded)};
    return add::Activate{std::move(started)};
}

std::optional<ClosedTicket> TicketManager::cancel_ticket(std::string_view ticket_id, const Symbol& symbol,
                                                         std::int64_t now_ms) {
    const auto it = tickets_.find(symbol);
    if (it == tickets_.end() || it->second.ticket.ticket_id != ticket_id || !it->second.is_open()) return std::nullopt;
    it->second.closed_ts_ms = now_ms;
    return closed(it->second);
}

std::optional<ClosedTicket> TicketManager::cancel_symbol(const Symbol& symbol, std::int64_t now_ms) {
    const auto it = tickets_.find(symbol);
    if (it == tickets_.end() || !it->second.is_open()) return std::nullopt;
    it->second.closed_ts_ms = now_ms;
    return closed(it->second);
}

std::optional<ClosedTicket> TicketManager::check_complete(const Symbol& symbol, const Position& position,
                                                          const MarketState& market, std::int64_t now_ms) {
    const auto it = tickets_.find(symbol);
    if (it == tickets_.end()) return std::nullopt;
    ManagedTicket& entry = it->second;
    if (!entry.is_open() || position.update_ts_ms < entry.last_position_ts_ms) return std::nullopt;
    entry.last_position_ts_ms = position.update_ts_ms;
    const std::optional<double> mid = mid_price(market);
    if (!is_complete(entry.ticket.target_position, entry.init_position, position.size, market.instrument_info, mid))
        return std::nullopt;
    entry.closed_ts_ms = now_ms;
    return completed(entry, position.size, market.instrument_info, mid);
}

std::vector<ClosedTicket> TicketManager::collect_completed(const PositionMap& positions,
                                                           const MarketStateMap& market, std::int64_t now_ms) {
    std::vector<ClosedTicket> done;
    if (positions.empty()) return done;
    for (auto& [symbol, entry] : tickets_) {
        if (!entry.is_open()) continue;
        const auto m = market.find(symbol);
        if (m == market.end()) continue;
        const auto p = positions.find(symbol);
        if (p == positions.end()) continue;
        const double size = p->second.size;
        const std::optional<double> mid = mid_price(m->second);
        if (!is_complete(entry.ticket.target_position, entry.init_position, size, m->second.instrument_info, mid))
            continue;
        entry.closed_ts_ms = now_ms;
        done.push_back(completed(entry, size, m->second.instrument_info, mid));
    }
    return done;
}

std::optional<ExpiredTicket> TicketManager::expire_due(ManagedTicket& entry, std::int64_t now_ms) {
    if (!entry.is_open() || entry.is_expired || !entry.ticket.time_constraint_ms) return std::nullopt;
    if (entry.ticket.created_ts_ms + *entry.ticket.time_constraint_ms >= now_ms) return std::nullopt;
    entry.is_expired = true;
    return ExpiredTicket{entry.ticket.ticket_id, entry.ticket.symbol};
}

std::vector<ExpiredTicket> TicketManager::collect_expired(std::int64_t now_ms) {
    std::vector<ExpiredTicket> expired;
    for (auto& [symbol, entry] : tickets_) {
        if (auto e = expire_due(entry, now_ms)) expired.push_back(std::move(*e));
    }
    return expired;
}

void TicketManager::purge_closed(std::int64_t now_ms) {
    std::erase_if(tickets_, [now_ms](const auto& kv) {
        return kv.second.closed_ts_ms && *kv.second.closed_ts_ms < now_ms - kClosedRetentionMs;
    });
}

std::vector<LoadOutcome> TicketManager::load_snapshot(std::vector<PersistedTicket> tickets,
                                                      const PositionMap& positions, const MarketStateMap& market,
                                                      std::int64_t now_ms) {
    tickets_.clear();
    std::vector<LoadOutcome> outcomes;
    outcomes.reserve(tickets.size());
    for (PersistedTicket& p : tickets) {
        if (now_ms - p.ticket.created_ts_ms > kStaleAfterMs) {
            outcomes.emplace_back(Declined{std::move(p.ticket.ticket_id), CancelReason::Stale});
            continue;
        }
        if (!p.activated) {
            // A snapshot holding two tickets of one symbol: the one restored first stays, so
            // that the entries match the outcomes already handed out.
            std::optional<ManagedTicket> previous;
            if (const auto it = tickets_.find(p.ticket.symbol); it != tickets_.end()) previous = it->second;
            const std::string id = p.ticket.ticket_id;
            AddOutcome added = add_ticket(std::move(p.ticket), positions, market);
            if (auto* a = std::get_if<add::Activate>(&added)) {
                outcomes.emplace_back(load::Activated{std::move(a->ticket)});
            } else if (auto* d = std::get_if<Declined>(&added)) {
                outcomes.emplace_back(std::move(*d));
            } else {
                log::error(kTarget, "unexpected Superseded during load", {{"ticket_id", id}});
                auto& sup = std::get<add::Supersede>(added);
                if (previous) tickets_.insert_or_assign(sup.ticket.symbol, std::move(*previous));
                outcomes.emplace_back(Declined{id, CancelReason::Superseded});
            }
            continue;
        }

        if (const ManagedTicket* held = find(p.ticket.symbol); held && held->is_open()) {
            log::error(kTarget, "unexpected Superseded during load", {{"ticket_id", p.ticket.ticket_id}});
            outcomes.emplace_back(Declined{std::move(p.ticket.ticket_id), CancelReason::Superseded});
            continue;
        }
        const double position = position_of(positions, p.ticket.symbol);
        const auto m = market.find(p.ticket.symbol);
        std::optional<double> mid;
        if (m != market.end()) {
            mid = mid_price(m->second);
            if (is_complete(p.ticket.target_position, p.init_position, position, m->second.instrument_info, mid)) {
                // What its orders traded before the restore is all this run knows of them.
                outcomes.emplace_back(load::Completed{ClosedTicket{
                    std::move(p.ticket.ticket_id), p.ticket.symbol, utils::round_1e8(p.executed_position),
                    short_end(p.ticket.target_position, p.init_position, position, m->second.instrument_info, mid)}});
                continue;
            }
        }
        ActivatedTicket resumed = activated(p.ticket, p.init_position, mid.value_or(0.0));
        const Symbol symbol = p.ticket.symbol;
        tickets_.insert_or_assign(symbol, ManagedTicket{std::move(p.ticket), p.init_position, std::nullopt, 0,
                                                        p.is_expired, p.executed_position});
        outcomes.emplace_back(load::Resumed{std::move(resumed)});
    }
    return outcomes;
}

void TicketManager::restart_from(const Symbol& symbol, std::string_view ticket_id, double init_position) {
    const auto it = tickets_.find(symbol);
    if (it == tickets_.end() || !it->second.is_open() || it->second.ticket.ticket_id != ticket_id) return;
    it->second.init_position = init_position;
}

std::optional<double> TicketManager::add_traded(const Symbol& symbol, double move) {
    const auto it = tickets_.find(symbol);
    if (it == tickets_.end() || !it->second.is_open()) return std::nullopt;
    it->second.traded = utils::round_1e8(it->second.traded + move);
    return it->second.traded;
}

const ManagedTicket* TicketManager::find(const Symbol& symbol) const {
    const auto it = tickets_.find(symbol);
    return it == tickets_.end() ? nullptr : &it->second;
}

const ManagedTicket* TicketManager::find_open_by_id(std::string_view ticket_id) const {
    for (const auto& [symbol, entry] : tickets_) {
        if (entry.is_open() && entry.ticket.ticket_id == ticket_id) return &entry;
    }
    return nullptr;
}

std::size_t TicketManager::open_count() const {
    std::size_t n = 0;
    for (const auto& [symbol, entry] : tickets_) n += entry.is_open() ? 1 : 0;
    return n;
}

}  // namespace corvanite::ticket_manager
