#pragma once
// Every order this executor sent, kept for as long as a read-back may still bring its trades,
// whatever the order table does with it. The table forgets an order left unacknowledged a few
// seconds, or closed a while ago; it decides what a strategy treats as working. What is kept
// here decides which trades are this executor's, and whose ticket each one is.
//
// An order the venue says ended without a trade can bring nothing more and leaves at once; the
// rest leave after the longest lookback, or the oldest first past the capacity.
//
// Event-loop thread only. Times are wall-clock ms.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "exchange_lib/primitives/order.hpp"
#include "exchange_lib/primitives/symbol.hpp"

namespace corvanite::sent_orders {

inline constexpr std::size_t kCapacity = 65536;

struct SentOrder {
    std::string client_order_id;
    std::string order_id;  // the venue's, once known
    primitives::Symbol symbol;
    primitives::Side side = primitives::Side::Buy;
    primitives::TimeInForce time_in_force;
    double size = 0.0;      // as last known
    double filled = 0.0;    // as the venue last said
    std::string ticket_id;  // the ticket working the symbol when it was sent; empty: none
    std::int64_t sent_ms = 0;
    // When the venue said it ended; none while it may still trade.
    std::optional<std::int64_t> ended_ms;
};

class SentOrders {
public:
    explicit SentOrders(std::size_t capacity = kCapacity) : capacity_(capacity == 0 ? 1 : capacity) {}

    // An id already held keeps its first record: the ticket is the one that sent it.
    void note_sent(SentOrder order);
    bool contains(std::string_view client_order_id) const { return find(client_order_id) != nullptr; }
    // What the venue said of an order of ours: its id, its size, and whether it ended.
    void note_venue_word(const primitives::Order& order, std::int64_t now_ms);
    void note_order_id(std::string_view client_order_id, std::string_view order_id);
    // The venue refused the placement: the order never worked.
    void note_refused(std::string_view client_order_id);

    const SentOrder* find(std::string_view client_order_id) const;
    const SentOrder* find_by_order_id(std::string_view order_id) const;
    // The symbols of the orders that were sent, or had not ended, at or after `since_ms`.
    std::vector<primitives::Symbol> symbols_since(std::int64_t since_ms) const;
    // Forgets the orders sent before `before_ms`.
    void forget_sent_before(std::int64_t before_ms);
    std::size_t size() const noexcept { return by_id_.size(); }
    template <class F>
    void for_each(F&& f) const {
        for (const auto& [id, o] : by_id_) f(o);
    }

private:
    void forget(std::unordered_map<std::string, SentOrder>::iterator it);

    std::size_t capacity_;
    std::unordered_map<std::string, SentOrder> by_id_;
    std::unordered_map<std::string, std::string> by_venue_id_;  // venue id -> client order id
    std::deque<std::string> sent_order_;  // client order ids as sent; some may have left already
};

}  // namespace corvanite::sent_orders
