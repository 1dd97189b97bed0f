#pragma once
// The venue of a schedule: its matching of our orders and of trades not ours, its ledger (what
// really traded, the position it leaves), and the words it sends, each with a fate drawn from
// the seed: a push delivered, late, overtaken or lost; a read fresh or stale; a placement
// answered, answered late or never; a read-back slow; a lookup that does not know an order yet.
//
// Each push draws its own delay; the pushes of one channel (the account's, the orders') come in
// the order sent, as over a venue's socket, while the two channels may overtake each other; a
// placement's answer is its acknowledgement (NEW), never
// its trades; a read-back lists the client id with each trade.
//
// Times are the schedule's milliseconds from its start (`now`); the venue stamps its trades in
// wall-clock milliseconds (kEpochMs + now), the executor's clock reads the same instant.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/order.hpp"

namespace corvanite::schedule {

inline constexpr std::int64_t kEpochMs = 1'760'000'000'000;
inline constexpr double kEps = 1e-9;

// A size or price as the trace shows it ("0.012").
std::string num(double v);

// splitmix64: every draw of a schedule comes from its seed.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : s_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (s_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    bool chance(double p) { return unit() < p; }
    // In [lo, hi].
    std::int64_t range(std::int64_t lo, std::int64_t hi) {
        return lo + static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(hi - lo + 1));
    }

private:
    std::uint64_t s_;
};

// How the venue dates its words on the position, and the ticket the schedule runs.
enum class Words : std::uint8_t { Timed, Untimed, Spot };
enum class TicketKind : std::uint8_t { Maker, Taker, Twap };

struct Shape {
    Words words = Words::Timed;
    TicketKind ticket = TicketKind::Maker;
    double init = 0.0;    // the position before the ticket
    double target = 0.0;  // the ticket's target position
    std::int64_t time_ms = 120'000;
    std::int64_t faults_until = 60'000;  // from then on every word comes, on time
    std::int64_t outage_from = 0, outage_to = 0;  // the private stream away (none when equal)
    std::int64_t outside_at = 0;  // a trade not ours on the account (none when 0)
    double outside = 0.0;         // its signed size
    double push_lost = 0.0, push_late = 0.0;  // per push
    double read_stale = 0.0;  // per account read
    double answer_late = 0.0, answer_never = 0.0;  // per placement
    double tie = 0.0;  // a trade shares its millisecond with the one before

    static Shape draw(Rng& rng);
    std::string text() const;
};

// What the venue sends or does at a time: an event for the executor, or a step of its own.
struct Item {
    std::optional<events::ExecutorEvent> event;
    std::function<void()> act;
    std::string note;  // for the trace
};

struct VenueTrade {
    std::string id;
    std::string client_order_id;  // empty: placed by hand, not ours
    std::string order_id;         // the venue's
    primitives::Side side;
    double size = 0.0;
    double price = 0.0;
    std::int64_t venue_ms = 0;
};

struct VenueOrder {
    primitives::OrderRequest request;
    std::string name;  // "c1", "c2", ... in the order placed, for the trace
    std::string order_id;
    bool ioc = false;
    bool booked = false;
    bool done = false;
    bool will_book = true;     // the venue books it (now or later)
    double filled = 0.0;
    std::int64_t changed_ms = 0;  // venue time of its last change
};

class Venue {
public:
    Venue(const Shape& shape, Rng& rng, primitives::Symbol symbol, double lot, double bid, double ask,
          std::function<void(std::string)> trace);

    // ---- the executor's requests -------------------------------------------------------------
    void place(const primitives::OrderRequest& request, std::int64_t now);
    void cancel(const std::string& client_order_id, std::int64_t now);
    void refuse_amend(const std::string& client_order_id, std::int64_t now);
    void read_account(std::int64_t now, std::int64_t asked_mono);
    void read_open_orders(std::int64_t now, std::int64_t asked_mono);
    // The `ask`-th read-back (from 1) of the trades since `since_wall_ms`.
    void read_back(std::uint64_t ask, std::int64_t since_wall_ms, std::int64_t now);
    void look_up(const std::string& client_order_id, std::int64_t now);

    // ---- the venue's own course --------------------------------------------------------------
    // The market's 100 ms: resting orders of ours trade, an outside trade, the stream's return.
    void step(std::int64_t now);
    // The next item due at or before `upto`, in time order (ties in the order they were made).
    bool next_due(std::int64_t upto, Item& out);
    std::int64_t next_time() const;  // of the next item; -1: none
    bool quiet(std::int64_t now) const;  // nothing left to send before `now` + 1 s
    bool faults_on(std::int64_t now) const { return now < shape_.faults_until; }
    // When the last fault drawn has played out (a late word, a slow answer, a late booking).
    std::int64_t faults_over() const { return std::max(shape_.faults_until, fault_tail_); }

    // ---- the ledger --------------------------------------------------------------------------
    double position() const { return position_; }
    // What our orders of `side` can still trade: the rest of each booked working order and of
    // each the venue will still book.
    double can_still_trade(primitives::Side side) const;
    std::string name(const std::string& client_order_id) const;
    std::int64_t last_outside_at() const { return last_outside_at_; }
    const std::vector<VenueTrade>& trades() const { return trades_; }
    const std::map<std::string, VenueOrder>& orders() const { return orders_; }
    double outside_total() const { return outside_total_; }
    std::int64_t last_trade_at() const { return last_trade_at_; }

private:
    bool stream_up(std::int64_t now) const {
        return !(shape_.outage_from < shape_.outage_to && now >= shape_.outage_from && now < shape_.outage_to);
    }
    void at(std::int64_t due, std::optional<events::ExecutorEvent> event, std::function<void()> act, std::string note);
    // A push over the private stream, with its fate drawn.
    void push(std::int64_t now, events::ExecutorEvent event, std::string note);
    // An answer to a request, delivered after `latency`.
    void answer(std::int64_t due, events::ExecutorEvent event, std::string note);
    void book(const std::string& client_order_id, std::int64_t now);
    void trade(VenueOrder& order, double size, std::int64_t now);
    void outside_trade(std::int64_t now);
    void position_word(std::int64_t now, std::int64_t venue_ms);
    primitives::Order state_of(const VenueOrder& order, primitives::InfoSource source) const;
    primitives::Order by_hand(const VenueTrade& trade) const;  // an outside trade as the venue reports it
    double position_at(std::int64_t venue_ms, std::int64_t* last_ms) const;
    std::int64_t stamp(std::int64_t now);  // the venue time of a trade made in the last 100 ms

    Shape shape_;
    Rng& rng_;
    primitives::Symbol symbol_;
    double lot_, bid_, ask_;
    std::function<void(std::string)> trace_;
    std::map<std::pair<std::int64_t, std::uint64_t>, Item> agenda_;
    std::uint64_t seq_ = 0;
    std::map<std::string, VenueOrder> orders_;
    std::vector<VenueTrade> trades_;
    std::vector<std::pair<std::int64_t, double>> history_;  // venue ms, position after
    double position_ = 0.0;
    double outside_total_ = 0.0;
    std::int64_t last_venue_ms_ = 0;
    std::int64_t last_trade_at_ = -1'000'000;
    std::int64_t last_answer_ = 0;  // read-backs are answered in the order asked
    std::int64_t last_account_push_ = 0, last_order_push_ = 0;  // each channel delivers in order
    void tail(std::int64_t due) { fault_tail_ = std::max(fault_tail_, due); }
    std::int64_t fault_tail_ = 0;
    std::int64_t last_outside_at_ = -1'000'000;
    int next_name_ = 0;
    int next_order_id_ = 0;
    int next_trade_id_ = 0;
};

}  // namespace corvanite::schedule
