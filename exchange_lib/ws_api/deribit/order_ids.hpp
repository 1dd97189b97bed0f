#pragma once
// Client order id -> Deribit order id, shared by a pool's connections (an edit may go out on
// another connection than its place) and by the private stream. Deribit edits by order id and
// the id is learnt only from the place reply. An entry leaves when its order reaches a final
// state, so the map holds live orders only.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace corvanite::ws_api::deribit {

class OrderIds {
public:
    std::optional<std::string> find(std::string_view client_order_id) const {
        std::lock_guard lock(mutex_);
        auto it = ids_.find(std::string(client_order_id));
        if (it == ids_.end()) return std::nullopt;
        return it->second;
    }
    void insert(std::string client_order_id, std::string order_id) {
        std::lock_guard lock(mutex_);
        ids_.insert_or_assign(std::move(client_order_id), std::move(order_id));
    }
    void erase(std::string_view client_order_id) {
        std::lock_guard lock(mutex_);
        ids_.erase(std::string(client_order_id));
    }
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return ids_.size();
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::string> ids_;
};

using SharedOrderIds = std::shared_ptr<OrderIds>;

inline SharedOrderIds make_order_ids() { return std::make_shared<OrderIds>(); }

// Whether Deribit's "order_state" is one an order never leaves.
inline bool final_state(std::string_view order_state) {
    return order_state == "filled" || order_state == "cancelled" || order_state == "rejected";
}

}  // namespace corvanite::ws_api::deribit
