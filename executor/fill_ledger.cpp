#include "executor/fill_ledger.hpp"

#include <algorithm>
#include <utility>

#include "exchange_lib/utils/round.hpp"

namespace corvanite::fill_ledger {

std::string FillLedger::key(std::string_view order_id, std::string_view trade_id) {
    std::string k;
    k.reserve(order_id.size() + trade_id.size() + 1);
    k += order_id;
    k += '\x1f';  // ids never hold it, so no two pairs share a key
    k += trade_id;
    return k;
}

bool FillLedger::record(const primitives::Order& fill) {
    if (fill.last_update_ts_ms > 0) last_fill_ms_ = std::max(last_fill_ms_.value_or(0), fill.last_update_ts_ms);
    if (!fill.trade_id.empty()) {
        std::string k = key(fill.order_id, fill.trade_id);
        if (keys_.contains(k)) return false;
        if (order_.size() >= capacity_) {
            const std::string& oldest = order_.front();
            if (const auto f = feeless_.find(oldest); f != feeless_.end()) {
                // Forgotten, it can no longer be completed: its order stops awaiting it.
                if (f->second) lower_awaiting(oldest.substr(0, oldest.find('\x1f')));
                feeless_.erase(f);
            }
            keys_.erase(oldest);
            order_.pop_front();
        }
        keys_.insert(k);
        if (!has_fee(fill)) {
            feeless_.emplace(k, fill.commission_at_rate);
            if (fill.commission_at_rate) {
                ++awaiting_fee_[fill.order_id];
                const std::int64_t at = fill.last_update_ts_ms > 0 ? fill.last_update_ts_ms : last_fill_ms();
                unasked_fee_since_ = std::min(unasked_fee_since_.value_or(at), at);
            }
        }
        order_.push_back(std::move(k));
    }
    auto [it, added] = counted_.try_emplace(fill.order_id, 0.0);
    // Kept to 1e-8 so that an order filled in parts never counts a binary remainder past its size.
    it->second = utils::round_1e8(it->second + fill.last_executed_size);
    if (added) {
        counted_order_.push_back(fill.order_id);
        if (counted_order_.size() > capacity_) {
            counted_.erase(counted_order_.front());
            counted_order_.pop_front();
        }
    }
    return true;
}

double FillLedger::counted(std::string_view order_id) const {
    const auto it = counted_.find(std::string(order_id));
    return it == counted_.end() ? 0.0 : it->second;
}

bool FillLedger::seen(std::string_view order_id, std::string_view trade_id) const {
    return keys_.contains(key(order_id, trade_id));
}

std::optional<bool> FillLedger::completes_fee(const primitives::Order& copy) {
    if (copy.trade_id.empty() || !has_fee(copy) || feeless_.empty()) return std::nullopt;
    const auto it = feeless_.find(key(copy.order_id, copy.trade_id));
    if (it == feeless_.end()) return std::nullopt;
    const bool rated = it->second;
    feeless_.erase(it);
    if (rated) lower_awaiting(copy.order_id);
    return rated;
}

void FillLedger::lower_awaiting(const std::string& order_id) {
    if (auto w = awaiting_fee_.find(order_id); w != awaiting_fee_.end() && --w->second <= 0) awaiting_fee_.erase(w);
}

bool FillLedger::first_position_move(std::string_view order_id, std::string_view trade_id) {
    std::string k = key(order_id, trade_id);
    if (!moved_.insert(k).second) return false;
    moved_order_.push_back(std::move(k));
    if (moved_order_.size() > capacity_) {
        moved_.erase(moved_order_.front());
        moved_order_.pop_front();
    }
    return true;
}

void FillLedger::want_recovery(std::int64_t since_ms) {
    pending_since_ = pending_since_ ? std::min(*pending_since_, since_ms) : since_ms;
}

std::optional<std::int64_t> FillLedger::take_recovery() { return std::exchange(pending_since_, std::nullopt); }

}  // namespace corvanite::fill_ledger
