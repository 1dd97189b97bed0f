#include "executor/sent_orders.hpp"

#include <algorithm>
#include <utility>

namespace corvanite::sent_orders {

namespace {

bool ended(const primitives::OrderStatus& s) {
    const auto k = s.kind();
    return k == primitives::OrderStatus::Filled || k == primitives::OrderStatus::Canceled ||
           k == primitives::OrderStatus::Expired;
}

}  // namespace

void SentOrders::note_sent(SentOrder order) {
    if (by_id_.contains(order.client_order_id)) return;
    if (!order.order_id.empty()) by_venue_id_.insert_or_assign(order.order_id, order.client_order_id);
    sent_order_.push_back(order.client_order_id);
    std::string id = order.client_order_id;
    by_id_.emplace(std::move(id), std::move(order));
    while (by_id_.size() > capacity_ && !sent_order_.empty()) {
        if (auto it = by_id_.find(sent_order_.front()); it != by_id_.end()) forget(it);
        sent_order_.pop_front();
    }
    // Ids of orders that left early pile up in the sending order: dropped now and then.
    if (sent_order_.size() > 2 * by_id_.size() + 64)
        std::erase_if(sent_order_, [&](const std::string& id) { return !by_id_.contains(id); });
}

void SentOrders::note_order_id(std::string_view client_order_id, std::string_view order_id) {
    if (order_id.empty()) return;
    auto it = by_id_.find(std::string(client_order_id));
    if (it == by_id_.end() || it->second.order_id == order_id) return;
    if (!it->second.order_id.empty()) by_venue_id_.erase(it->second.order_id);
    it->second.order_id = std::string(order_id);
    by_venue_id_.insert_or_assign(it->second.order_id, it->first);
}

void SentOrders::note_venue_word(const primitives::Order& order, std::int64_t now_ms) {
    auto it = by_id_.find(order.client_order_id);
    if (it == by_id_.end()) return;
    note_order_id(order.client_order_id, order.order_id);
    if (order.size > 0.0) it->second.size = order.size;
    it->second.filled = std::max(it->second.filled, order.filled_size);
    if (!ended(order.status)) return;
    // Ended without a trade, in the venue's own account of the order (a reply to a cancel may
    // leave the filled size out): nothing of it can come any more.
    const bool account = order.info_source == primitives::InfoSource::WebSocket ||
                         order.info_source == primitives::InfoSource::QueryOrderApi;
    if (account && !(order.filled_size > 0.0) && order.status.kind() != primitives::OrderStatus::Filled)
        return forget(it);
    if (!it->second.ended_ms) it->second.ended_ms = now_ms;
}

void SentOrders::note_refused(std::string_view client_order_id) {
    if (auto it = by_id_.find(std::string(client_order_id)); it != by_id_.end()) forget(it);
}

const SentOrder* SentOrders::find(std::string_view client_order_id) const {
    if (client_order_id.empty()) return nullptr;
    const auto it = by_id_.find(std::string(client_order_id));
    return it == by_id_.end() ? nullptr : &it->second;
}

const SentOrder* SentOrders::find_by_order_id(std::string_view order_id) const {
    if (order_id.empty()) return nullptr;
    const auto it = by_venue_id_.find(std::string(order_id));
    return it == by_venue_id_.end() ? nullptr : find(it->second);
}

std::vector<primitives::Symbol> SentOrders::symbols_since(std::int64_t since_ms) const {
    std::vector<primitives::Symbol> out;
    for (const auto& [id, o] : by_id_) {
        if (o.sent_ms < since_ms && o.ended_ms && *o.ended_ms < since_ms) continue;
        if (std::find(out.begin(), out.end(), o.symbol) == out.end()) out.push_back(o.symbol);
    }
    return out;
}

void SentOrders::forget_sent_before(std::int64_t before_ms) {
    while (!sent_order_.empty()) {
        auto it = by_id_.find(sent_order_.front());
        if (it != by_id_.end()) {
            if (it->second.sent_ms >= before_ms) return;
            forget(it);
        }
        sent_order_.pop_front();
    }
}

void SentOrders::forget(std::unordered_map<std::string, SentOrder>::iterator it) {
    if (!it->second.order_id.empty()) {
        const auto v = by_venue_id_.find(it->second.order_id);
        if (v != by_venue_id_.end() && v->second == it->first) by_venue_id_.erase(v);
    }
    by_id_.erase(it);
}

}  // namespace corvanite::sent_orders
