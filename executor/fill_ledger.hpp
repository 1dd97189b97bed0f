#pragma once
// The venue trades an executor has counted, so that each counts once however it arrives:
// pushed by the private stream, read back over REST after a gap in that stream, or both in
// either order. Keyed by the venue's order id and trade id; bounded, the oldest leave first.
//
// It also holds what the read-back needs: the time from which fills may have been missed,
// and whether a read-back is wanted or under way.
//
// Event-loop thread only.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "exchange_lib/primitives/order.hpp"

namespace corvanite::fill_ledger {

inline constexpr std::size_t kCapacity = 16384;
// Read back from this long before the last fill seen (clock skew, equal times).
inline constexpr std::int64_t kSinceMarginMs = 10'000;
// No venue lists more than a day back in one request (Binance spot); older gaps are lost.
inline constexpr std::int64_t kLongestLookbackMs = 23 * 3600 * 1000LL;
// While a read-back runs, a ticket's deferred TCA waits at most this long for its fills.
inline constexpr std::int64_t kHoldTcaMs = 15'000;

class FillLedger {
public:
    explicit FillLedger(std::int64_t started_ms, std::size_t capacity = kCapacity)
        : started_ms_(started_ms), capacity_(capacity == 0 ? 1 : capacity) {}

    // Records the trade a fill reports: true when it is new, false when counted already. A
    // fill without a trade id cannot be matched: always new, and only its time is kept.
    bool record(const primitives::Order& fill);
    bool seen(std::string_view order_id, std::string_view trade_id) const;
    // A copy of a trade recorded without its fee (a venue's list that carries none) that carries
    // it, the first time such a copy comes: whether the first was to cost the account's rate.
    std::optional<bool> completes_fee(const primitives::Order& copy);
    // A trade of the order was recorded to cost the account's rate (its list names no fee) and
    // no copy naming the fee has come yet.
    bool awaits_fee(std::string_view order_id) const {
        return !awaiting_fee_.empty() && awaiting_fee_.contains(std::string(order_id));
    }
    // The earliest venue time of the trades booked at the rate since this was last taken: the
    // read-back that would bring the copies naming their fees starts there. Each is asked once.
    std::optional<std::int64_t> take_fee_read_back() {
        if (awaiting_fee_.empty()) unasked_fee_since_.reset();
        return std::exchange(unasked_fee_since_, std::nullopt);
    }
    // The fill names the fee the venue charged.
    static bool has_fee(const primitives::Order& fill) {
        return fill.commission_asset.has_value() && !fill.commission_at_rate;
    }
    // True the first time it is asked for a trade: a counted trade whose position push may have
    // been lost moves the position at most once.
    bool first_position_move(std::string_view order_id, std::string_view trade_id);
    std::size_t size() const noexcept { return keys_.size(); }
    // The size counted so far on one order, by every fill recorded (with a trade id or not).
    double counted(std::string_view order_id) const;

    // When the executor started, on the venue's clock.
    std::int64_t started_ms() const noexcept { return started_ms_; }
    // Venue time of the latest fill recorded, or the start when none was.
    std::int64_t last_fill_ms() const noexcept { return last_fill_ms_.value_or(started_ms_); }

    // A read-back is wanted from `since_ms` on (the earliest of those asked for is kept).
    void want_recovery(std::int64_t since_ms);
    // The wanted read-back's start, taken (none when none is wanted).
    std::optional<std::int64_t> take_recovery();
    bool recovery_wanted() const noexcept { return pending_since_.has_value(); }

    // Deferred TCA results wait while a read-back may still bring their fills.
    void hold_tca_until(std::int64_t until_ms) { hold_until_ms_ = std::max(hold_until_ms_, until_ms); }
    bool holds_tca(std::int64_t now_ms) const noexcept { return now_ms < hold_until_ms_; }
    // As holds_tca, and also while a read-back is pending (running or waiting to ask again),
    // but for at most kMostReadBackHoldMs of one pending spell: a venue that keeps refusing
    // must not keep every result back for good.
    bool holds_tca(std::int64_t now_ms, bool read_back_pending) noexcept {
        if (!read_back_pending) {
            read_back_since_ms_.reset();
            return holds_tca(now_ms);
        }
        if (!read_back_since_ms_) read_back_since_ms_ = now_ms;
        return holds_tca(now_ms) || now_ms - *read_back_since_ms_ < kMostReadBackHoldMs;
    }
    static constexpr std::int64_t kMostReadBackHoldMs = 5 * 60 * 1000;

private:
    static std::string key(std::string_view order_id, std::string_view trade_id);
    // One trade of the order no longer awaits its fee.
    void lower_awaiting(const std::string& order_id);

    std::int64_t started_ms_;
    std::size_t capacity_;
    std::optional<std::int64_t> last_fill_ms_;
    std::unordered_set<std::string> keys_;
    std::deque<std::string> order_;  // keys in the order recorded
    std::unordered_map<std::string, bool> feeless_;  // keys recorded without a fee: at the rate?
    std::unordered_map<std::string, int> awaiting_fee_;  // order id -> its trades at the rate
    std::unordered_set<std::string> moved_;
    std::deque<std::string> moved_order_;
    std::unordered_map<std::string, double> counted_;
    std::deque<std::string> counted_order_;  // order ids in the order first counted
    std::optional<std::int64_t> pending_since_;
    std::int64_t hold_until_ms_ = 0;
    std::optional<std::int64_t> read_back_since_ms_;
    std::optional<std::int64_t> unasked_fee_since_;
};

}  // namespace corvanite::fill_ledger
