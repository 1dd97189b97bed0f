#include "executor/unsettled_fills.hpp"

#include <algorithm>
#include <cmath>

namespace corvanite::unsettled_fills {

namespace {
constexpr double kEps = 1e-9;
}

bool UnsettledFills::fits(double room, double move) {
    if (std::abs(move) <= kEps) return true;
    return move * room > 0.0 && std::abs(move) <= std::abs(room) + kEps;
}

bool UnsettledFills::position_shows(const Symbol& symbol, std::string_view client_order_id, std::int64_t venue_ms,
                                    double move) {
    if (venue_ms <= 0) return false;
    auto it = known_.find(symbol);
    if (it == known_.end() || it->second.venue_ms < venue_ms) return false;
    Word& w = it->second;
    if (w.venue_ms > venue_ms) return true;
    // Of the word's own millisecond: judged in it already, or in it if its size has room for it.
    for (auto& [coid, size] : w.orders) {
        if (coid != client_order_id || !fits(size, move)) continue;
        size -= move;
        return true;
    }
    if (!fits(w.size - w.base - w.held, move)) return false;
    w.held += move;
    return true;
}

void UnsettledFills::add_part(Part part) {
    auto it = known_.find(part.symbol);
    const bool timed = part.venue_ms > 0 && it != known_.end();
    if (timed && part.venue_ms < it->second.venue_ms) return;
    const bool tied = timed && part.venue_ms == it->second.venue_ms;
    parts_.push_back(std::move(part));
    if (tied) settle_ties(it->first, it->second);
}

void UnsettledFills::settle_ties(const Symbol& symbol, Word& word) {
    const auto tied = [&](const Part& p) { return !p.guess && p.venue_ms == word.venue_ms && p.symbol == symbol; };
    std::vector<bool> taken(parts_.size(), false);
    bool any = false;
    std::size_t i = 0;
    for (;;) {
        while (i < parts_.size() && !tied(parts_[i])) ++i;
        if (i == parts_.size()) break;
        // A trade and the fee it pays in the coin it moves (the other way) are one move.
        const Part& first = parts_[i];
        const auto its_fee = [&](const Part& p) {
            return tied(p) && p.client_order_id == first.client_order_id && p.size * first.size < 0.0;
        };
        double move = first.size;
        std::size_t j = i + 1;
        for (; j < parts_.size(); ++j) {
            if (!tied(parts_[j])) continue;
            if (!its_fee(parts_[j])) break;
            move += parts_[j].size;
        }
        if (!fits(word.size - word.base - word.held, move)) break;
        word.held += move;
        auto held = std::find_if(word.orders.begin(), word.orders.end(),
                                 [&](const auto& o) { return o.first == first.client_order_id; });
        if (held == word.orders.end()) {
            word.orders.emplace_back(first.client_order_id, move);
        } else {
            held->second += move;
        }
        taken[i] = true;
        for (std::size_t k = i + 1; k < j; ++k) taken[k] = its_fee(parts_[k]);
        any = true;
        i = j;
    }
    if (!any) return;
    std::size_t k = 0;
    std::erase_if(parts_, [&](const Part&) { return taken[k++]; });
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
    add_part({coid, symbol, is_sell ? -fresh_size : fresh_size, venue_ms, now, false});
}

void UnsettledFills::on_order_ended(std::string_view client_order_id) {
    std::erase_if(parts_, [&](const Part& p) { return p.guess && p.client_order_id == client_order_id; });
}

void UnsettledFills::on_holding_fee(std::string_view client_order_id, const Symbol& symbol, double fee,
                                    std::int64_t venue_ms, MonoMs now) {
    if (fee == 0.0) return;
    // The fee of a trade the word of its millisecond holds is in that word too.
    if (auto it = known_.find(symbol); venue_ms > 0 && it != known_.end() && it->second.venue_ms == venue_ms) {
        Word& w = it->second;
        for (auto& [coid, size] : w.orders) {
            if (coid != client_order_id) continue;
            size -= fee;
            w.held -= fee;
            return;
        }
    }
    add_part({std::string(client_order_id), symbol, -fee, venue_ms, now, false});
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

void UnsettledFills::position_known_at(const Symbol& symbol, std::int64_t venue_ms, double before, double size) {
    const auto held_before = [&](const Part& p) { return p.symbol == symbol && !p.guess && p.venue_ms < venue_ms; };
    if (venue_ms <= 0) {
        // An untimed word holds the untimed reports that came before it, nothing more.
        std::erase_if(parts_, [&](const Part& p) { return p.symbol == symbol && !p.guess && p.venue_ms <= 0; });
        return;
    }
    auto [it, fresh] = known_.try_emplace(symbol);
    Word& w = it->second;
    if (!fresh && venue_ms < w.venue_ms) return;
    if (fresh || venue_ms > w.venue_ms) {
        // What the position held before the trades of the word's millisecond: the one held, with
        // the earlier fills it did not show yet.
        double base = before;
        for (const Part& p : parts_)
            if (held_before(p)) base += p.size;
        std::erase_if(parts_, held_before);
        w = Word{venue_ms, base, size, 0.0, {}};
    } else {
        w.size = size;
    }
    settle_ties(symbol, w);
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
