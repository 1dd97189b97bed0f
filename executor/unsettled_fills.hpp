#pragma once
// Fills a position does not show yet. A spot holding moves only with the balance push and a
// derivative position with the position push, either of which may come after the order push
// that closed the child: in between, a strategy would see neither the resting order nor the
// bought size and place one child too many. Per symbol, the
// fills reported and the moves of the holding are set against each other; while the fills are
// ahead, the strategies see the position moved by the difference, towards the ticket's target
// and never past it. A venue that sends the balance first leaves the moves ahead, which changes
// nothing. Both sides are forgotten kSettleTimeoutMs after the last of them, once the venue has
// spoken of the position since the last fill it reported: a fill whose push never comes (lost in
// a gap of the stream, with every poll held back) still counts until the position shows it, up to
// kUnshownLeadMs.
//
// Event-loop thread only. Times are order_manager::clock_ms() readings, so tests move time.
#include <cstdint>
#include <string>
#include <unordered_map>

#include "executor/order_manager.hpp"
#include "executor/ticket_manager.hpp"

namespace corvanite::unsettled_fills {

using order_manager::MonoMs;
using primitives::Symbol;

// A holding that has not moved by then never will from that push: the fill leaves the count.
inline constexpr std::int64_t kSettleTimeoutMs = 3000;
// How long a fill the venue reported counts when the venue says nothing of the position after it.
inline constexpr std::int64_t kUnshownLeadMs = 60'000;

class UnsettledFills {
public:
    // The order's filled size as far as anything reports it (order table, counted trades): the
    // part not seen before waits for the holding. An order counts each size once, whichever
    // road reports it.
    // `guess`: the venue did not say so (an order gone at the venue may have filled), so the
    // size counts for the settle window only.
    void on_order_filled(const std::string& client_order_id, const Symbol& symbol, bool is_sell, double filled,
                         MonoMs now, bool guess = false);
    // The venue says how the order ended, having filled `filled`: a size counted for it beyond
    // that (an order gone at the venue, guessed filled) is taken back.
    void on_order_ended(const std::string& client_order_id, const Symbol& symbol, bool is_sell, double filled,
                        MonoMs now);
    // The held position moved from `old_size` to `new_size`.
    void on_position_move(const Symbol& symbol, double old_size, double new_size, MonoMs now);
    // A counted trade paid `fee` in the asset its holding moves in (a spot buy's base coin): the
    // holding will move by that much less than the fill.
    void on_holding_fee(const Symbol& symbol, double fee, MonoMs now);
    // Takes up to `size` (signed, the way a fill went) off the fills that wait on `symbol`: a
    // trade the holding shows already, whose move came too long ago to have settled it.
    void settle(const Symbol& symbol, double size);
    // The venue's time (ms) the held position of `symbol` is known at, from a push or an adopted
    // snapshot (never earlier than one noted before): a trade before it is in the position. The
    // venue has spoken of the position: its fills wait no longer than the settle window.
    void position_known_at(const Symbol& symbol, std::int64_t venue_ms);
    // True when the held position of `symbol` shows a trade of the venue's time `trade_ms` already.
    bool position_shows(const Symbol& symbol, std::int64_t trade_ms) const;
    // Forgets orders the table no longer holds.
    template <class Holds>
    void forget_orders(Holds&& holds) {
        std::erase_if(orders_, [&](const auto& kv) { return !holds(kv.first); });
    }

    // Fills less moves on `symbol`, signed (0 when none).
    double lead(const Symbol& symbol) const;
    bool empty() const noexcept { return symbols_.empty(); }

    // The positions the strategies trade on: `positions` itself while nothing waits, else a
    // copy with each open ticket's waiting fills added up to its target. Valid until the next call.
    const ticket_manager::PositionMap& view(const ticket_manager::PositionMap& positions,
                                            const ticket_manager::TicketManager& tickets, MonoMs now);

private:
    void expire(MonoMs now);

    struct Lead {
        double size = 0.0;  // signed fills (bought positive) less the moves of the holding
        MonoMs last;        // the latest fill, move or fee
        bool shown = true;  // the venue spoke of the position after the last fill it reported
    };
    void add(const Symbol& symbol, double size, MonoMs now, bool reported_fill = false);

    std::unordered_map<Symbol, Lead> symbols_;
    std::unordered_map<std::string, double> orders_;  // filled size counted per client order id
    std::unordered_map<Symbol, std::int64_t> known_at_;  // venue time of each held position
    ticket_manager::PositionMap scratch_;
};

}  // namespace corvanite::unsettled_fills
