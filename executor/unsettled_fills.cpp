#include "executor/unsettled_fills.hpp"

#include <algorithm>
#include <cmath>

namespace corvanite::unsettled_fills {

namespace {
constexpr double kEps = 1e-9;
}

bool UnsettledFills::position_shows(const Symbol& symbol, std::int64_t venue_ms) const {
    if (venue_ms <= 0) return false;
    auto it = known_at_.find(symbol);
    return it != known_at_.end() && it->second >= venue_ms;
}

void UnsettledFills::on_order_filled(std::string_view client_order_id, const Symbol& symbol, bool is_sell,
                                     double filled, std::int64_t venue_ms, MonoMs now, bool guess) {
    if (!(filled > 0.0)) return;
    const std::string coid(client_order_id);
    // A guess stands for what the order may have filled beyond its reports; a report replaces it.
    std::erase_if(parts_, [&](const Part& p) { return p.guess && p.client_order_id == coid; });
    auto [it, fresh] = orders_.try_emplace(coid, 0.0);
    const double fresh_size = filled - it->second;
    if (!(fresh_size > kEps)) return;
    if (guess) {
        parts_.push_back({coid, symbol, is_sell ? -fresh_size : fresh_size, 0, now, true});
        return;
    }
    it->second = filled;
    if (position_shows(symbol, venue_ms)) return;
    parts_.push_back({coid, symbol, is_sell ? -fresh_size : fresh_size, venue_ms, now, false});
}

void UnsettledFills::on_order_ended(std::string_view client_order_id) {
    std::erase_if(parts_, [&](const Part& p) { return p.guess && p.client_order_id == client_order_id; });
}

void UnsettledFills::on_holding_fee(std::string_view client_order_id, const Symbol& symbol, double fee,
                                    std::int64_t venue_ms, MonoMs now) {
    if (fee == 0.0 || position_shows(symbol, venue_ms)) return;
    parts_.push_back({std::string(client_order_id), symbol, -fee, venue_ms, now, false});
}

void UnsettledFills::settle(std::string_view client_order_id, double size) {
    for (Part& p : parts_) {
        if (p.guess || p.client_order_id != client_order_id || !(p.size * size > 0.0)) continue;
        const double take = std::abs(size) < std::abs(p.size) ? size : p.size;
        p.size -= take;
        size -= take;
        if (std::abs(size) < kEps) break;
    }
    std::erase_if(parts_, [](const Part& p) { return std::abs(p.size) < kEps; });
}

void UnsettledFills::position_known_at(const Symbol& symbol, std::int64_t venue_ms) {
    auto [it, fresh] = known_at_.try_emplace(symbol, venue_ms);
    if (!fresh) it->second = std::max(it->second, venue_ms);
    const std::int64_t known = it->second;
    std::erase_if(parts_, [&](const Part& p) {
        return p.symbol == symbol && !p.guess && (p.venue_ms <= 0 || p.venue_ms <= known);
    });
}

void UnsettledFills::expire(MonoMs now) {
    std::erase_if(parts_, [&](const Part& p) {
        return now - p.arrived >= (p.guess ? kSettleTimeoutMs : kUnshownLeadMs);
    });
}

double UnsettledFills::lead(const Symbol& symbol) const {
    double sum = 0.0;
    for (const Part& p : parts_)
        if (p.symbol == symbol) sum += p.size;
    return std::abs(sum) < kEps ? 0.0 : sum;
}

const ticket_manager::PositionMap& UnsettledFills::view(const ticket_manager::PositionMap& positions,
                                                        const ticket_manager::TicketManager& tickets, MonoMs now) {
    if (parts_.empty()) return positions;
    expire(now);
    bool moved = false;
    for (std::size_t i = 0; i < parts_.size(); ++i) {
        const Symbol& symbol = parts_[i].symbol;
        // Each symbol once, at its first part.
        bool first = true;
        for (std::size_t j = 0; j < i && first; ++j) first = !(parts_[j].symbol == symbol);
        if (!first) continue;
        const ticket_manager::ManagedTicket* ticket = tickets.find(symbol);
        if (ticket == nullptr || !ticket->is_open()) continue;
        double lead = 0.0;
        for (std::size_t j = i; j < parts_.size(); ++j)
            if (parts_[j].symbol == symbol) lead += parts_[j].size;
        auto held = positions.find(symbol);
        const double size = held == positions.end() ? 0.0 : held->second.size;
        const double target = ticket->ticket.target_position;
        // Only towards the target: a lead away from it is no news.
        double seen = size;
        if (target > size && lead > kEps) seen = std::min(size + lead, target);
        if (target < size && lead < -kEps) seen = std::max(size + lead, target);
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
