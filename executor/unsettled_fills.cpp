#include "executor/unsettled_fills.hpp"

#include <algorithm>
#include <cmath>

namespace corvanite::unsettled_fills {

namespace {
constexpr double kEps = 1e-9;
}

void UnsettledFills::add(const Symbol& symbol, double size, MonoMs now, bool reported_fill) {
    auto [it, fresh] = symbols_.try_emplace(symbol);
    it->second.size += size;
    it->second.last = now;
    if (reported_fill) it->second.shown = false;
    if (std::abs(it->second.size) < kEps) symbols_.erase(it);
}

void UnsettledFills::on_order_filled(const std::string& client_order_id, const Symbol& symbol, bool is_sell,
                                     double filled, MonoMs now, bool guess) {
    if (!(filled > 0.0)) return;
    auto [it, fresh] = orders_.try_emplace(client_order_id, 0.0);
    const double fresh_size = filled - it->second;
    if (!(fresh_size > kEps)) return;
    it->second = filled;
    add(symbol, is_sell ? -fresh_size : fresh_size, now, !guess);
}

void UnsettledFills::on_order_ended(const std::string& client_order_id, const Symbol& symbol, bool is_sell,
                                    double filled, MonoMs now) {
    auto it = orders_.find(client_order_id);
    if (it == orders_.end() || !(it->second - filled > kEps)) return;
    const double guessed = it->second - filled;
    it->second = filled;
    // A lead that has run out leaves nothing to take back.
    if (symbols_.contains(symbol)) add(symbol, is_sell ? guessed : -guessed, now);
}

void UnsettledFills::on_position_move(const Symbol& symbol, double old_size, double new_size, MonoMs now) {
    if (std::abs(new_size - old_size) < kEps) return;
    add(symbol, old_size - new_size, now);
}

void UnsettledFills::on_holding_fee(const Symbol& symbol, double fee, MonoMs now) {
    if (fee == 0.0) return;
    add(symbol, -fee, now);
}

void UnsettledFills::settle(const Symbol& symbol, double size) {
    auto it = symbols_.find(symbol);
    if (it == symbols_.end() || !(it->second.size * size > 0.0)) return;
    it->second.size -= std::abs(size) < std::abs(it->second.size) ? size : it->second.size;
    if (std::abs(it->second.size) < kEps) symbols_.erase(it);
}

void UnsettledFills::position_known_at(const Symbol& symbol, std::int64_t venue_ms) {
    auto [it, fresh] = known_at_.try_emplace(symbol, venue_ms);
    if (!fresh) it->second = std::max(it->second, venue_ms);
    if (auto lead = symbols_.find(symbol); lead != symbols_.end()) lead->second.shown = true;
}

bool UnsettledFills::position_shows(const Symbol& symbol, std::int64_t trade_ms) const {
    auto it = known_at_.find(symbol);
    return it != known_at_.end() && it->second >= trade_ms;
}

double UnsettledFills::lead(const Symbol& symbol) const {
    auto it = symbols_.find(symbol);
    return it == symbols_.end() ? 0.0 : it->second.size;
}

void UnsettledFills::expire(MonoMs now) {
    std::erase_if(symbols_, [&](const auto& kv) {
        const std::int64_t quiet = now - kv.second.last;
        return quiet >= kSettleTimeoutMs && (kv.second.shown || quiet >= kUnshownLeadMs);
    });
}

const ticket_manager::PositionMap& UnsettledFills::view(const ticket_manager::PositionMap& positions,
                                                        const ticket_manager::TicketManager& tickets, MonoMs now) {
    if (symbols_.empty()) return positions;
    expire(now);
    bool moved = false;
    for (const auto& [symbol, lead] : symbols_) {
        const ticket_manager::ManagedTicket* ticket = tickets.find(symbol);
        if (ticket == nullptr || !ticket->is_open()) continue;
        auto held = positions.find(symbol);
        const double size = held == positions.end() ? 0.0 : held->second.size;
        const double target = ticket->ticket.target_position;
        // Only towards the target: a lead away from it (the balance came first) is no news.
        double seen = size;
        if (target > size && lead.size > 0.0) seen = std::min(size + lead.size, target);
        if (target < size && lead.size < 0.0) seen = std::max(size + lead.size, target);
        if (seen == size) continue;
        if (!moved) {
            scratch_ = positions;
            moved = true;
        }
        scratch_[symbol].size = seen;
    }
    return moved ? scratch_ : positions;
}

}  // namespace corvanite::unsettled_fills
