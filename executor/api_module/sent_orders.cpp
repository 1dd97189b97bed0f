#include "executor/api_module/sent_orders.hpp"

namespace corvanite::api_module {

std::uint64_t SentOrders::owner_for(std::string_view entry) {
    std::lock_guard lock(mutex_);
    return entries_.try_emplace(std::string(entry), entries_.size() + 1).first->second;
}

void SentOrders::note_sent(std::uint64_t owner, std::string_view client_order_id) {
    if (owner == 0 || client_order_id.empty()) return;
    std::lock_guard lock(mutex_);
    owners_.insert_or_assign(std::string(client_order_id), owner);
}

void SentOrders::note_closed(std::uint64_t owner, std::string_view client_order_id, std::int64_t now_ms) {
    std::lock_guard lock(mutex_);
    expire(now_ms);
    const auto it = owners_.find(std::string(client_order_id));
    if (it == owners_.end() || it->second != owner) return;
    closed_.emplace_back(now_ms, it->first);
}

bool SentOrders::sent_by_other(std::uint64_t me, std::string_view client_order_id) const {
    std::lock_guard lock(mutex_);
    const auto it = owners_.find(std::string(client_order_id));
    return it != owners_.end() && it->second != me;
}

std::size_t SentOrders::size() const {
    std::lock_guard lock(mutex_);
    return owners_.size();
}

void SentOrders::expire(std::int64_t now_ms) {
    while (!closed_.empty() && now_ms - closed_.front().first > kClosedGraceMs) {
        owners_.erase(closed_.front().second);
        closed_.pop_front();
    }
}

SentOrders& sent_orders() {
    static SentOrders registry;
    return registry;
}

}  // namespace corvanite::api_module
