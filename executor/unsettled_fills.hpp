#pragma once
// Fills a position does not show yet. A spot holding moves only with the balance push and a
// derivative position with the position push, either of which may come before or after the
// report of the fill: in between, a strategy would see neither the resting order nor the bought
// size and place one child too many.
//
// Whether the venue's word on a position (a push, an adopted snapshot) holds a fill is decided
// here, once, on the venue's clock: it holds every fill reported before its venue time, whatever
// order the two arrive in. Of the fills of its own millisecond it holds those its size accounts
// for, in the order they reached us, never more: several trades often share one millisecond, and
// a word may come between them. Each part of an order's filled size is kept with the venue
// time of the report that brought it; until a word of a later time comes, the strategies see the
// position moved by it, towards the ticket's target and never past it. A fill whose word never
// comes (a push lost in a gap of the stream, with every poll held back) counts up to
// kUnshownLeadMs. A guess that an order gone at the venue filled is no report: it counts for
// kSettleTimeoutMs at most, and the venue's word on the order withdraws it.
//
// Event-loop thread only. Arrival times are order_manager::clock_ms() readings, so tests move time.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "executor/order_manager.hpp"
#include "executor/ticket_manager.hpp"

namespace corvanite::unsettled_fills {

using order_manager::MonoMs;
using primitives::Symbol;

// How long a guess that a gone order filled counts.
inline constexpr std::int64_t kSettleTimeoutMs = 3000;
// How long a fill the venue reported counts when the venue says nothing of the position after it.
inline constexpr std::int64_t kUnshownLeadMs = 60'000;

class UnsettledFills {
public:
    // The order's filled size as far as anything reports it (order table, counted trades), by a
    // report of venue time `venue_ms` (0: the report carries none): the part not counted before
    // waits for a word on the position of that time or later. An order counts each size once,
    // whichever road reports it.
    // `guess`: the venue did not say so (an order gone at the venue may have filled).
    void on_order_filled(std::string_view client_order_id, const Symbol& symbol, bool is_sell, double filled,
                         std::int64_t venue_ms, MonoMs now, bool guess = false);
    // The venue says how the order ended: a size guessed for it is taken back.
    void on_order_ended(std::string_view client_order_id);
    // A counted trade paid `fee` in the asset its holding moves in (a spot buy's base coin): the
    // holding will move by that much less than the fill, when it shows the trade of `venue_ms`.
    void on_holding_fee(std::string_view client_order_id, const Symbol& symbol, double fee, std::int64_t venue_ms,
                        MonoMs now);
    // The executor moved the held position itself by `size` (signed) of the order's fills (a
    // trade read back): that part waits no longer.
    void settle(std::string_view client_order_id, double size);
    // The venue's word on the position of `symbol`: `size` at its venue time (an older word than
    // one noted before says nothing), where the position held before it was `before`. Every fill
    // reported before then is in it, and an untimed report too; of those of its very millisecond,
    // the ones its size accounts for.
    void position_known_at(const Symbol& symbol, std::int64_t venue_ms, double before, double size);
    // True when the venue's word on the position of `symbol` holds the trade of the order
    // `client_order_id` of venue time `venue_ms` that moves it by `move` (signed). A trade of the
    // word's own millisecond is held while the word's size has room for it, and then stays held.
    bool position_shows(const Symbol& symbol, std::string_view client_order_id, std::int64_t venue_ms, double move);
    // Forgets what was counted for the orders the table no longer holds.
    template <class Holds>
    void forget_orders(Holds&& holds) {
        std::erase_if(orders_, [&](const auto& kv) { return !holds(kv.first); });
    }

    // Fills not shown yet on `symbol`, signed (0 when none), as of the last view.
    double lead(const Symbol& symbol) const;
    bool empty() const noexcept { return parts_.empty(); }

    // The positions the strategies trade on: `positions` itself while nothing waits, else a
    // copy with each open ticket's waiting fills added up to its target. Valid until the next call.
    const ticket_manager::PositionMap& view(const ticket_manager::PositionMap& positions,
                                            const ticket_manager::TicketManager& tickets, MonoMs now);

private:
    // One part of an order's filled size that the position may not show yet.
    struct Part {
        std::string client_order_id;
        Symbol symbol;
        double size = 0.0;         // how far it moves the holding, signed
        std::int64_t venue_ms = 0;  // of the report; 0: none
        MonoMs arrived;
        bool guess = false;
    };
    // The latest word on a symbol's position, and what of its millisecond's trades it holds.
    struct Word {
        std::int64_t venue_ms = 0;
        double base = 0.0;      // the position before the trades of that millisecond
        double size = 0.0;      // what the word says
        double held = 0.0;      // of that millisecond's trades, how much is judged in it
        // Per order, how much of its trades of that millisecond is judged in it.
        std::vector<std::pair<std::string, double>> orders;
    };
    void expire(MonoMs now);
    // Keeps a part unless the word on its symbol holds it.
    void add_part(Part part);
    // Takes out of the waiting parts of the word's millisecond, in arrival order, those its size
    // has room for, stopping at the first that does not fit.
    void settle_ties(const Symbol& symbol, Word& word);
    static bool fits(double room, double move);

    std::vector<Part> parts_;
    std::unordered_map<std::string, double> orders_;  // filled size reported per client order id
    std::unordered_map<Symbol, Word> known_;  // the venue's latest word on each position
    ticket_manager::PositionMap scratch_;
};

}  // namespace corvanite::unsettled_fills
