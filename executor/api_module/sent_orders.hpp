#pragma once
// The client order ids this daemon's executors have sent, by executor. Two executors on one
// account (two entries of one product, or a stream that carries more than it should) see each
// other's orders as unknown; an order another executor of this daemon placed is that
// executor's to manage, never a zombie to adopt or cancel. The ids on the wire are unchanged.
//
// An id is kept while its order may still be live; once its own executor has seen it end, it
// is kept for kClosedGraceMs more, so that the other executors' copies of the closing update,
// which may arrive a little later, still find it.
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace corvanite::api_module {

class SentOrders {
public:
    static constexpr std::int64_t kClosedGraceMs = 60'000;

    // The identity of the executor of a configuration entry (never 0): the same across the
    // entry's restarts, so that a restarted executor still takes its earlier orders for its own.
    std::uint64_t owner_for(std::string_view entry);
    void note_sent(std::uint64_t owner, std::string_view client_order_id);
    // The sending executor saw the order end (filled, canceled, expired or refused).
    void note_closed(std::uint64_t owner, std::string_view client_order_id, std::int64_t now_ms);
    // Whether an executor other than `me` sent the id.
    bool sent_by_other(std::uint64_t me, std::string_view client_order_id) const;
    std::size_t size() const;

private:
    void expire(std::int64_t now_ms);  // under the lock

    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::uint64_t> entries_;
    std::unordered_map<std::string, std::uint64_t> owners_;
    std::deque<std::pair<std::int64_t, std::string>> closed_;  // (closing time, id), oldest first
};

// The daemon's one registry.
SentOrders& sent_orders();

}  // namespace corvanite::api_module
