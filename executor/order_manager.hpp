#pragma once
// The executor's table of its own orders, keyed by client order id, and the only road by
// which orders leave an executor. Strategies and pause mode send through an OrderContext;
// the event handler feeds exchange updates and cancel/amend errors into the table and runs
// its sweeps on timer ticks. Answers never come back as return values, only as events.
//
// Event-loop thread only: no lock, nothing waits. Every time here is a MonoMs, a reading of
// order_manager::clock_ms() (the injectable runtime clock), so that tests move time. It is
// its own type: a wall-clock stamp (an int64 from utils::now_ms) does not convert to it, so
// a caller holding the wall clock cannot age every order at once by mistake.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "exchange_lib/primitives/api_error.hpp"
#include "exchange_lib/primitives/market_data.hpp"
#include "exchange_lib/primitives/order.hpp"
#include "exchange_lib/primitives/symbol.hpp"
#include "exchange_lib/utils/spare_nodes.hpp"

namespace corvanite::api_module {
class ApiModule;
}

namespace corvanite::order_manager {

using primitives::ApiError;
using primitives::Order;
using primitives::OrderRequest;
using primitives::Side;
using primitives::Symbol;

// Milliseconds on the runtime clock. Only differences between two readings mean anything.
struct MonoMs {
    std::int64_t ms = 0;

    constexpr MonoMs() = default;
    constexpr explicit MonoMs(std::int64_t v) : ms(v) {}

    friend constexpr std::int64_t operator-(MonoMs a, MonoMs b) { return a.ms - b.ms; }
    friend constexpr MonoMs operator+(MonoMs a, std::int64_t d) { return MonoMs(a.ms + d); }
    friend constexpr auto operator<=>(MonoMs, MonoMs) = default;
};
void debug_append(std::string& out, MonoMs v);

// The time base of every stamp in the table.
MonoMs clock_ms();

inline constexpr double kPriceSizeEps = 1e-8;
// An OnFly order older than this is dropped.
inline constexpr std::int64_t kUnackedTimeoutMs = 5000;
// A closed order stays this long so that late updates still find it.
inline constexpr std::int64_t kClosedRetentionMs = 15000;
// A cancel without an answer is sent again after this.
inline constexpr std::int64_t kCancelResendMs = 1000;
// cancel_sent_ts_ms of a cancel that is wanted but not sent yet (the order is still OnFly).
inline constexpr MonoMs kCancelWanted{0};

// OnFly and Open are live; Filled, Canceled and Error are closed.
enum class OrderState : std::uint8_t { OnFly = 0, Open = 1, Filled = 2, Canceled = 3, Error = 4 };
std::string_view order_state_name(OrderState s);
constexpr bool is_live(OrderState s) { return s == OrderState::OnFly || s == OrderState::Open; }

struct TrackedOrder {
    OrderRequest request;  // as last asked for; an amend rewrites price and size
    OrderState state = OrderState::OnFly;
    MonoMs sent_ts_ms;
    std::optional<Order> exchange_order;  // last update accepted from the exchange
    std::optional<MonoMs> closed_ts_ms;
    std::optional<MonoMs> cancel_sent_ts_ms;  // kCancelWanted: wanted, not sent
    std::optional<MonoMs> modify_sent_ts_ms;  // present while an amend is pending
    // When the venue's word that the order works last reached the table (it turned Open).
    std::optional<MonoMs> acked_ts_ms;

    bool live() const { return is_live(state); }
    bool cancel_pending() const { return cancel_sent_ts_ms.has_value(); }

    friend bool operator==(const TrackedOrder&, const TrackedOrder&) = default;
};

struct CancelTarget {
    Symbol symbol;
    std::string client_order_id;

    friend bool operator==(const CancelTarget&, const CancelTarget&) = default;
};

namespace detail {
// Not noexcept on purpose: the standard maps then keep each entry's hash beside it, so a lookup
// compares stored hashes instead of hashing, and reading, the ids of the other entries in its
// bucket.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
}  // namespace detail

class OrderManager {
public:
    using Nodes = std::unordered_map<std::string, TrackedOrder, detail::TextHash, std::equal_to<>>;
    using Entry = Nodes::value_type;

    // Every order the table holds, as (id, order) pairs: the live ones, then the closed ones.
    // They sit in two maps, so that placing an order and finding a live one reach the few live
    // ones and not the thousands closed lately and kept for late updates, whose memory has
    // long gone cold. An entry moves between the two as its state does, its record staying where it
    // is.
    class Table {
    public:
        class iterator {
        public:
            using value_type = Entry;
            using difference_type = std::ptrdiff_t;
            using reference = const Entry&;
            using pointer = const Entry*;
            using iterator_category = std::forward_iterator_tag;

            iterator() = default;
            reference operator*() const { return *it_; }
            pointer operator->() const { return &*it_; }
            iterator& operator++() {
                ++it_;
                skip_to_closed();
                return *this;
            }
            iterator operator++(int) {
                iterator old = *this;
                ++*this;
                return old;
            }
            friend bool operator==(const iterator& a, const iterator& b) {
                return a.in_open_ == b.in_open_ && a.it_ == b.it_;
            }

        private:
            friend class Table;
            iterator(const Table* t, Nodes::const_iterator it, bool in_open) : table_(t), it_(it), in_open_(in_open) {
                skip_to_closed();
            }
            void skip_to_closed() {
                if (in_open_ && it_ == table_->open_.end()) {
                    it_ = table_->closed_.begin();
                    in_open_ = false;
                }
            }
            const Table* table_ = nullptr;
            Nodes::const_iterator it_;
            bool in_open_ = false;
        };
        using const_iterator = iterator;
        using value_type = Entry;

        iterator begin() const { return iterator(this, open_.begin(), true); }
        iterator end() const { return iterator(this, closed_.end(), false); }
        std::size_t size() const noexcept { return open_.size() + closed_.size(); }
        bool empty() const noexcept { return size() == 0; }
        friend bool operator==(const Table&, const Table&) = default;

    private:
        friend class OrderManager;
        Nodes open_;    // OnFly and Open
        Nodes closed_;  // Filled, Canceled and Error
    };

    // The orders that may be live, as (id, order) pairs: every live order (OnFly and Open) and
    // a few closed lately, so readers still test live(). Closed orders stay in the table a
    // while for late updates, and a busy maker would otherwise walk thousands of them on every
    // market frame. Orders placed while it is walked are walked too.
    class LiveRange {
    public:
        class iterator {
        public:
            iterator(const std::vector<const Entry*>* v, std::size_t i) : v_(v), i_(i) {}
            const Entry& operator*() const { return *(*v_)[i_]; }
            iterator& operator++() {
                ++i_;
                return *this;
            }
            // The end is read as the walk goes: an entry added meanwhile is reached too.
            friend bool operator==(const iterator& a, const iterator& b) {
                return std::min(a.i_, a.v_->size()) == std::min(b.i_, b.v_->size());
            }

        private:
            const std::vector<const Entry*>* v_;
            std::size_t i_;
        };
        iterator begin() const { return iterator(v_, 0); }
        iterator end() const { return iterator(v_, static_cast<std::size_t>(-1)); }

    private:
        friend class OrderManager;
        explicit LiveRange(const std::vector<const Entry*>* v) : v_(v) {}
        const std::vector<const Entry*>* v_;
    };

    // Counters since the last hourly report.
    std::uint32_t placed = 0;
    std::uint32_t canceled = 0;
    std::uint32_t modified = 0;

    // Records a new OnFly order; an entry under the same id is replaced. The record stays
    // where it is until the order leaves the table.
    const TrackedOrder& track_order(const OrderRequest& request, MonoMs now);
    // An update from the exchange for an order the table may hold.
    void on_order_update(const Order& update, MonoMs now);
    // Adopts an order the table does not hold: Open, with its cancel due after
    // kCancelResendMs.
    void track_zombie(const Order& order, MonoMs now);
    // An order the venue shows working that the table holds closed (a placement reported
    // failed, a cancel answered "no such order") or not at all: Open again, as the venue holds
    // it, with its cancel due after kCancelResendMs when `cancel_due`.
    void adopt(const Order& order, MonoMs now, bool cancel_due);
    void on_cancel_error(std::string_view client_order_id, const ApiError& error, MonoMs now);
    void on_modify_error(std::string_view client_order_id, const ApiError& error, MonoMs now);
    // The placement failed.
    void mark_rejected(std::string_view client_order_id, MonoMs now);
    void mark_cancel_sent(std::string_view client_order_id, MonoMs now);
    // The venue's id of an order the exchange reported without one (a fill named it later).
    void note_order_id(std::string_view client_order_id, std::string_view order_id);
    // The venue refused the order as below its minimum: the same order (symbol, side, size,
    // reduce-only) is not sent again.
    void note_below_minimum(std::string_view client_order_id);
    bool refused_below_minimum(const OrderRequest& request) const;
    // Symbols on which nothing new is placed until the venue has said what their orders did
    // (a read-back of their fills, an order whose fate is unknown): a strategy sizing from a
    // position that may miss a trade would place its size again. Cancels and amends still go.
    void hold_placements(std::vector<Symbol> symbols) { held_ = std::move(symbols); }
    bool placements_held(const Symbol& symbol) const {
        return !held_.empty() && std::find(held_.begin(), held_.end(), symbol) != held_.end();
    }
    const std::vector<Symbol>& held_placements() const noexcept { return held_; }

    const TrackedOrder* find(std::string_view client_order_id) const;
    // A stamp that changes whenever an order is recorded as sent, never the same in two tables:
    // a change tells the executor to note the new ones before the table may forget them.
    std::uint64_t sent_stamp() const noexcept { return sent_stamp_; }
    // The order the venue knows by this id of its own (fills on some venues name no client
    // id), or none. Live orders first, then closed ones from the latest closed, so a fill
    // following its order's close is found among the last few closed instead of the
    // thousands kept for late updates.
    const TrackedOrder* find_by_order_id(std::string_view order_id) const;

    // Sweeps. Removes and returns OnFly orders older than kUnackedTimeoutMs.
    std::vector<TrackedOrder> expire_unacked(MonoMs now);
    // Removes and returns orders closed at least kClosedRetentionMs ago.
    std::vector<TrackedOrder> collect_stale(MonoMs now);
    // The same sweep, for a caller that does not need them back: their storage is kept for
    // the next orders. Gives how many left.
    std::size_t drop_stale(MonoMs now);
    // Open orders whose cancel went out more than kCancelResendMs ago (or is wanted).
    std::vector<CancelTarget> stale_cancels(MonoMs now) const;
    void log_hourly_stats();

    // Live orders (OnFly and Open), for the cancels of the stop sequence.
    std::vector<CancelTarget> live_orders() const;

    const Table& orders() const { return orders_; }
    std::size_t size() const { return orders_.size(); }
    // Valid until the table next changes.
    LiveRange live() const;
    // Drops the closed orders from the live walk once they are as many as the live ones (and a
    // few more), so a walk costs about the live orders whatever the order rate. Call it where
    // no walk is under way.
    void tidy_live();
    // Makes room for the next kRoomAhead orders ahead of them (spare entries whose strings
    // hold an id, buckets, index and closing slots), so placing and closing them allocates
    // nothing. For the loop's idle moments: it returns at once while the room is there, and
    // makes spare entries a few at a time. True once the room is there.
    bool keep_room();
    static constexpr std::size_t kRoomAhead = 64;

    // The "order placed" line of an order just handed to the adapter waits until its frame
    // is out (the loop writes it when it has nothing else to do): formatting the line costs
    // more than writing the frame.
    void note_placed(const OrderRequest& request);
    // Writes the waiting "order placed" lines, from the table.
    void log_placed();
    bool has_unlogged() const noexcept { return !unlogged_.empty(); }

private:
    friend class OrderContext;
    TrackedOrder* find_mut(std::string_view client_order_id);
    // track_order for an id the table does not hold; none (and no change) when it does.
    TrackedOrder* track_new(const OrderRequest& request, MonoMs now);
    // Takes out the order track_new has just added, nothing having changed since.
    void drop_new(std::string_view client_order_id);
    // Takes an entry out of the map holding it, keeping its node for a later order. The live
    // index must not point at it.
    void recycle(Nodes& from, Nodes::iterator it);
    // The map holding the id and where, or none.
    std::pair<Nodes*, Nodes::iterator> locate(std::string_view client_order_id);
    // Whether the closed map may hold the id: false is sure, and costs no look into the map.
    bool maybe_closed(std::string_view client_order_id) const;
    // Moves the order under the id to the map its state belongs in.
    void file(std::string_view client_order_id);
    template <class Take>
    void sweep_closed(MonoMs now, Take&& take);

    // Ids kept in place, so noting one allocates nothing once the list has grown.
    struct PlacedId {
        std::array<char, 64> text;
        std::size_t size;
    };

    // Every live order is in the index. Closed ones leave it when it is compacted (tidy_live,
    // the sweep of closed orders) or rebuilt from the table, which a change it cannot follow
    // cheaply asks for (an erase of an order it may hold, an id used again, a closed order
    // reopened).
    void index_new(const Entry& entry) { live_.entries.push_back(&entry); }
    void reindex() noexcept { live_.stale = true; }
    // Keeps only the live entries; every pointer in the index must still be valid.
    void compact_live() const;
    // Closes the order now, and queues it for the sweep of closed orders.
    void mark_closed(TrackedOrder& t, std::string_view client_order_id, MonoMs now);
    // A closed order's venue id came or changed: queued again under its closing time, so that
    // find_by_order_id sees the new id. The sweep removes the order at the first of its slots.
    void requeue_closed(const TrackedOrder& t, std::string_view client_order_id);

    struct Closing {
        MonoMs at;
        std::uint64_t key = 0;        // the id's hash
        std::uint64_t venue_key = 0;  // the hash of the venue's id for the order, 0 when unknown
        std::string client_order_id;
    };
    // Closings in the order of their times, as a ring whose slots keep their id strings, so
    // that closing an order allocates nothing once the ring has grown to the table's size.
    class ClosingQueue {
    public:
        bool empty() const noexcept { return count_ == 0; }
        std::size_t size() const noexcept { return count_; }
        const Closing& front() const { return slots_[head_]; }
        // The front's id stays readable until the next push.
        void pop_front() noexcept {
            head_ = head_ + 1 == slots_.size() ? 0 : head_ + 1;
            --count_;
        }
        void push_back(MonoMs at, std::uint64_t key, std::uint64_t venue_key, std::string_view client_order_id);
        template <class F>
        void for_each(F&& f) const {
            for (std::size_t i = 0; i < count_; ++i) f(slots_[(head_ + i) % slots_.size()]);
        }
        // Latest first, until f says found.
        template <class F>
        bool find_latest(F&& f) const {
            for (std::size_t i = count_; i-- > 0;)
                if (f(slots_[(head_ + i) % slots_.size()])) return true;
            return false;
        }
        // Slots for `more` pushes without growing, each new one's id string with room.
        void reserve_more(std::size_t more);

    private:
        void grow_to(std::size_t slots);
        std::vector<Closing> slots_;
        std::size_t head_ = 0;
        std::size_t count_ = 0;
    };

    // Points into one table: a copy of the table starts with an index to rebuild.
    struct LiveIndex {
        std::vector<const Entry*> entries;
        std::size_t kept = 0;  // entries right after the last rebuild or tidy
        bool stale = false;
        LiveIndex() = default;
        LiveIndex(LiveIndex&&) noexcept = default;
        LiveIndex& operator=(LiveIndex&&) noexcept = default;
        LiveIndex(const LiveIndex&) : stale(true) {}
        LiveIndex& operator=(const LiveIndex&) {
            entries.clear();
            stale = true;
            return *this;
        }
    };

    // The ids of closed orders as a Bloom filter over their hashes, a few pages however many
    // there are: a fresh order's id (the rule) is known not to be closed without a look into
    // the closed map, whose memory has gone cold. Every closing sets the id's bits; once it
    // holds twice the ids it was made for, keep_room makes it anew from the closings still
    // queued, which name every closed order.
    class ClosedFilter {
    public:
        void add(std::uint64_t key) noexcept {
            words_[word(key)] |= bits(key);
            ++held_;
        }
        bool full() const noexcept { return held_ > made_for_ * 2; }
        bool may_hold(std::uint64_t key) const noexcept {
            const std::uint64_t b = bits(key);
            return (words_[word(key)] & b) == b;
        }
        // Empty, sized for about n ids.
        void clear_for(std::size_t n);

    private:
        std::size_t word(std::uint64_t key) const noexcept { return (key >> 32) & (words_.size() - 1); }
        static std::uint64_t bits(std::uint64_t key) noexcept {
            return std::uint64_t{1} << (key & 63) | std::uint64_t{1} << ((key >> 6) & 63) |
                   std::uint64_t{1} << ((key >> 12) & 63);
        }
        std::vector<std::uint64_t> words_ = std::vector<std::uint64_t>(64);
        std::size_t held_ = 0;
        std::size_t made_for_ = 64;
    };

    Table orders_;
    ClosedFilter closed_ids_;
    // The same for the venue's ids of closed orders: a fill of another client's order on the
    // account is known not to be ours without a walk of the closings.
    ClosedFilter closed_venue_ids_;
    // Nodes of orders that left the table, for the next ones: as many as a second's sweep
    // of a busy maker frees, so a table at its working size places without allocating.
    utils::SpareNodes<Nodes::node_type, 4096> spare_;
    mutable LiveIndex live_;
    // Entries each map takes before its buckets must grow, as of the last keep_room.
    std::size_t open_room_ = 0;
    std::size_t closed_room_ = 0;
    bool topping_up_ = false;
    ClosingQueue closing_;
    std::vector<PlacedId> unlogged_;
    // Orders the venue refused as too small, the latest last; a few are enough (one per symbol
    // and side is what a strategy repeats).
    static constexpr std::size_t kBelowMinimumKept = 32;
    std::vector<OrderRequest> below_minimum_;
    std::vector<Symbol> held_;
    std::uint64_t sent_stamp_ = 0;
};

// The sending handle that strategies and pause mode get. In dry-run nothing reaches the
// exchange: placements are only recorded, amends only rewrite the record and cancels close
// the record at once.
class OrderContext {
public:
    OrderContext(OrderManager& orders, api_module::ApiModule& api, bool dry_run)
        : orders_(orders), api_(api), dry_run_(dry_run) {}

    // True when the order was recorded (dry-run) or the adapter admitted it; a refused
    // order leaves no trace.
    bool place_order(OrderRequest request);
    void cancel_order(std::string_view client_order_id);
    void cancel_all_orders();
    void cancel_symbol_orders(const Symbol& symbol);
    void cancel_side_orders(const Symbol& symbol, Side side);
    void cancel_orders_at_price(const Symbol& symbol, Side side, double price);
    // True when the amend was recorded (dry-run) or the adapter admitted it.
    bool modify_order(std::string_view client_order_id, std::optional<double> new_price,
                      std::optional<double> new_size);

    // The handler's stale-cancel sweep: each listed cancel goes to the adapter again and is
    // marked sent. Gives how many were handed over.
    std::size_t resend_stale_cancels(MonoMs now);

    // The executor's stop: a cancel for every live order (OnFly ones included), sent even
    // while the exchange's back-off runs. Gives how many were sent.
    std::size_t cancel_live_orders_at_stop();

    OrderManager& orders() { return orders_; }
    api_module::ApiModule& api() { return api_; }
    bool dry_run() const { return dry_run_; }

private:
    template <class Match>
    void cancel_matching(Match&& match);

    OrderManager& orders_;
    api_module::ApiModule& api_;
    bool dry_run_;
};

void debug_append(std::string& out, OrderState v);
void debug_append(std::string& out, const TrackedOrder& v);

}  // namespace corvanite::order_manager
