#pragma once
// Every order this executor sent, kept for as long as a read-back may still bring its trades,
// whatever the order table does with it. The table forgets an order left unacknowledged a few
// seconds, or closed a while ago; it decides what a strategy treats as working. What is kept
// here decides which trades are this executor's, and whose ticket each one is.
//
// An order the venue says ended without a trade can bring nothing more and leaves at once; the
// rest leave after the longest lookback, or the oldest first past the capacity.
//
// Every order passes through here on the executor's loop, and a busy executor holds the full
// capacity within a day, so nothing here grows with the orders held: the records are fixed
// size with their ids inline, taken for the capacity up front, and found through open-addressing
// indexes by client id and by venue id. A ticket's orders are threaded through their records,
// and each symbol keeps its unended count and its ended orders by last activity, so neither a
// ticket's end nor a read-back looks at the other orders. Noting, finding and forgetting an
// order allocate nothing.
//
// Event-loop thread only. Times are wall-clock ms.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "exchange_lib/primitives/order.hpp"
#include "exchange_lib/primitives/symbol.hpp"

namespace corvanite::sent_orders {

inline constexpr std::size_t kCapacity = 65536;

// An id held inline. Ours are at most 34 characters (Hyperliquid's "0x" and 32 hex digits) and
// the venues' own ids at most 36 (a UUID); a venue id longer than the room is kept cut, matched
// on its length, its first characters and a hash of the whole, and reads as empty.
class IdText {
public:
    static constexpr std::size_t kRoom = 47;

    std::string_view view() const noexcept { return cut() ? std::string_view() : std::string_view(text_, size_); }
    operator std::string_view() const noexcept { return view(); }
    bool empty() const noexcept { return size_ == 0; }
    friend bool operator==(const IdText& a, std::string_view b) noexcept { return !a.cut() && a.view() == b; }

private:
    friend class SentOrders;
    static constexpr std::uint8_t kCut = 0xFF;
    bool cut() const noexcept { return size_ == kCut; }
    void assign(std::string_view s) noexcept;
    // The same id, for a text of that hash.
    bool holds(std::string_view s, std::uint64_t hash, std::uint64_t own_hash) const noexcept;

    char text_[kRoom];
    std::uint8_t size_ = 0;  // kCut: longer than the room
};

struct SentOrder {
    IdText client_order_id;
    IdText order_id;  // the venue's, once known
    IdText ticket_id;  // the ticket working the symbol when it was sent; empty: none
    primitives::Symbol symbol;
    primitives::Side side = primitives::Side::Buy;
    primitives::TimeInForce::Kind time_in_force = primitives::TimeInForce::Gtc;
    double size = 0.0;    // as last known
    double filled = 0.0;  // as the venue last said
    std::int64_t sent_ms = 0;
    // When the venue said it ended; none while it may still trade.
    std::optional<std::int64_t> ended_ms;
    // The venue has not confirmed it: its placement's answer never came, and it may still be
    // booked. A trade listed under a venue id this executor never learned may be its.
    bool unconfirmed = false;
    // Ended because the venue did not know it, past the time it could still book it: kept as long
    // as ended orders are, a late trade of it is still its ticket's.
    bool not_known = false;
};

// An order as it goes out: the texts are only read.
struct NewSentOrder {
    std::string_view client_order_id;
    primitives::Symbol symbol;
    primitives::Side side = primitives::Side::Buy;
    primitives::TimeInForce::Kind time_in_force = primitives::TimeInForce::Gtc;
    double size = 0.0;
    std::string_view ticket_id;  // empty: none
    std::int64_t sent_ms = 0;
    std::string_view order_id = {};  // the venue's, when already known
};

class SentOrders {
public:
    explicit SentOrders(std::size_t capacity = kCapacity);
    SentOrders(SentOrders&&) noexcept;
    SentOrders& operator=(SentOrders&&) noexcept;
    ~SentOrders();

    // An id already held keeps its first record: the ticket is the one that sent it. A client or
    // ticket id longer than the room is refused with a WARN (ours never are). Whether it is kept.
    bool note_sent(const NewSentOrder& order);
    bool contains(std::string_view client_order_id) const { return find(client_order_id) != nullptr; }
    // What the venue said of an order of ours: its id, its size, and whether it ended.
    void note_venue_word(const primitives::Order& order, std::int64_t now_ms);
    void note_order_id(std::string_view client_order_id, std::string_view order_id);
    // The venue refused the placement: the order never worked.
    void note_refused(std::string_view client_order_id);
    // The venue has not confirmed the order (see SentOrder::unconfirmed).
    void note_unconfirmed(std::string_view client_order_id);
    // The venue does not know the order, and can no longer book it: it ended, and is kept.
    void note_not_known(std::string_view client_order_id, std::int64_t now_ms);
    // Whether the symbol has an unconfirmed order whose venue id is not known, and since when
    // (the earliest sending among them, or earlier) a read-back must look for its trades.
    bool has_unconfirmed(const primitives::Symbol& symbol) const noexcept;
    std::int64_t unconfirmed_since(const primitives::Symbol& symbol) const noexcept;

    const SentOrder* find(std::string_view client_order_id) const;
    const SentOrder* find_by_order_id(std::string_view order_id) const;
    // The orders of a ticket, oldest first. `f` must not change this store.
    template <class F>
    void for_each_of_ticket(std::string_view ticket_id, F&& f) const {
        for (std::uint32_t r = ticket_head(ticket_id); r != kNone; r = next_of_ticket(r)) f(order_at(r));
    }
    // Each symbol of the orders that were sent, or had not ended, at or after `since_ms`, once.
    template <class F>
    void for_each_symbol_since(std::int64_t since_ms, F&& f) const {
        for (std::size_t i = 0; i < symbol_count(); ++i)
            if (symbol_active_since(i, since_ms)) f(symbol_at(i));
    }
    std::vector<primitives::Symbol> symbols_since(std::int64_t since_ms) const;
    // Forgets the orders sent before `before_ms`.
    void forget_sent_before(std::int64_t before_ms);
    std::size_t size() const noexcept;
    std::size_t capacity() const noexcept;

private:
    struct Store;
    static constexpr std::uint32_t kNone = 0xFFFFFFFF;

    std::uint32_t ticket_head(std::string_view ticket_id) const noexcept;
    std::uint32_t next_of_ticket(std::uint32_t r) const noexcept;
    const SentOrder& order_at(std::uint32_t r) const noexcept;
    std::size_t symbol_count() const noexcept;
    bool symbol_active_since(std::size_t i, std::int64_t since_ms) const noexcept;
    const primitives::Symbol& symbol_at(std::size_t i) const noexcept;

    std::unique_ptr<Store> s_;
};

}  // namespace corvanite::sent_orders
