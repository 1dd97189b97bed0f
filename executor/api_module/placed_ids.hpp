#pragma once
// The client order ids this daemon's executors have sent, by executor. Two executors on one
// account (two entries of one product, or a stream that carries more than it should) see each
// other's orders as unknown; an order another executor of this daemon placed is that
// executor's to manage, never a zombie to adopt or cancel. The ids on the wire are unchanged.
// (What one executor remembers of its own orders, their tickets and trades, is its
// sent_orders::SentOrders.)
//
// An id is kept while its order may still be live; once its own executor has seen it end, it
// is kept for kClosedGraceMs more, so that the other executors' copies of the closing update,
// which may arrive a little later, still find it.
//
// Every order passes through here on its executor's loop, so the register keeps no text: an id
// is kept as a 64-bit hash in a table sized for a busy minute up front, and noting an order
// allocates nothing until that is outgrown. Two ids of one hash would make an unknown order
// look sent by another executor (it would be left alone): at the ids a daemon sends, far less
// likely than any other fault.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvanite::api_module {

class PlacedIds {
public:
    static constexpr std::int64_t kClosedGraceMs = 60'000;
    using Key = std::uint64_t;

    explicit PlacedIds(std::size_t expected = std::size_t{1} << 15);

    // The id as the register keeps it (never 0).
    static Key key_of(std::string_view client_order_id);

    // The identity of the executor of a configuration entry (never 0): the same across the
    // entry's restarts, so that a restarted executor still takes its earlier orders for its own.
    std::uint64_t owner_for(std::string_view entry);
    void note_sent(std::uint64_t owner, std::string_view client_order_id);
    void note_sent(std::uint64_t owner, Key key);
    // The sending executor saw the order end (filled, canceled, expired or refused).
    void note_closed(std::uint64_t owner, std::string_view client_order_id, std::int64_t now_ms);
    // Whether an executor other than `me` sent the id.
    bool sent_by_other(std::uint64_t me, std::string_view client_order_id) const;
    std::size_t size() const;

private:
    struct Slot {
        Key key = 0;  // 0: empty
        std::uint32_t owner = 0;
        std::uint32_t closing = 0;  // its end is noted (in closed_)
    };
    struct Closed {
        std::int64_t at_ms;
        Key key;
    };

    // Under the lock.
    std::size_t index_of(Key key) const;  // slots_.size() when absent
    void insert(Slot slot);
    void erase(Key key);
    void grow();
    void push_closed(Closed c);
    void expire(std::int64_t now_ms);

    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::uint64_t> entries_;
    std::vector<Slot> slots_;  // open addressing, linear probing; a power of two long
    std::size_t used_ = 0;
    std::vector<Closed> closed_;  // ring, oldest at closed_head_
    std::size_t closed_head_ = 0;
    std::size_t closed_count_ = 0;
};

// The daemon's one registry.
PlacedIds& placed_ids();

}  // namespace corvanite::api_module
