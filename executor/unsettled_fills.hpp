#pragma once
// Fills a position does not show yet. A spot holding moves only with the balance push and a
// derivative position with the position push, either of which may come before or after the
// report of the fill: in between, a strategy would see neither the resting order nor the bought
// size and place one child too many.
//
// Whether the venue's word on a position (a push, an adopted snapshot) holds a fill is decided
// here, once, by evidence. A word with a venue time holds every fill reported before that time,
// whatever order the two arrive in. Of the fills of its own millisecond it holds those its size
// accounts for: those that reached us before it, in the order they came, as far as its size has
// room; of those that reach us after it, a run that makes up exactly what its size has left, or a
// trade that must be placed at once (read back) while it has room. A word that names no venue time
// holds by its size alone: none of the fills waiting when it shows no move, those its move
// accounts for when it moves; when it was asked only says which to try first. What such words
// showed beyond the fills of ours adds up, word after word, until trades of ours read back later
// fill it. Each part of an order's filled size is kept with the venue time of the report that
// brought it, and counts once whichever road reports it (an order's report, its trade, a
// read-back); until a word holds it, the strategies see the position moved by it, towards the
// ticket's target and never past it. A fill whose word never comes (a push lost in a gap of the
// stream, with every poll held back) counts up to kUnshownLeadMs. A guess that an order gone at the
// venue filled is no report: it counts for kSettleTimeoutMs at most, and the venue's word on the
// order withdraws it.
//
// The account's untimed pushes come in the order sent: each one's move since the one before is
// what traded between them. A word at the latest push's size holds the fills those moves account
// for, buys and sales apart, and a push's move none explains is made up by fills of ours reaching
// us later on its own, as well as with what the other words showed.
//
// Event-loop thread only. Arrival times are order_manager::clock_ms() readings, so tests move time.
#include <cstdint>
#include <optional>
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
    // `guess`: the venue did not say so (an order gone at the venue may have filled). `last`: the
    // size of the report's own trade (0: not known).
    void on_order_filled(std::string_view client_order_id, const Symbol& symbol, bool is_sell, double filled,
                         std::int64_t venue_ms, MonoMs now, bool guess = false, double last = 0.0);
    // The venue says how the order ended: a size guessed for it is taken back.
    void on_order_ended(std::string_view client_order_id);
    // A counted trade paid `fee` in the asset its holding moves in (a spot buy's base coin): the
    // holding will move by that much less than the fill, when it shows the trade of `venue_ms`.
    void on_holding_fee(std::string_view client_order_id, const Symbol& symbol, double fee, std::int64_t venue_ms,
                        MonoMs now);
    // The executor moved the held position itself by `size` (signed) of the order's fills (a
    // trade read back): that part waits no longer.
    void settle(std::string_view client_order_id, double size);
    // True while the order's reported fills that no word on the position holds yet come to
    // `size` (signed) or more.
    bool waiting(std::string_view client_order_id, double size) const;
    // The venue's word on the position of `symbol`: `size` at its venue time (an older word than
    // one noted before says nothing), where the position held before it was `before`. Every fill
    // reported before then is in it, and an untimed report too; of those of its very millisecond,
    // the ones its size accounts for.
    void position_known_at(const Symbol& symbol, std::int64_t venue_ms, double before, double size);
    // The venue's word on the position of `symbol` that names no venue time, taken as the held
    // position or agreeing with it: `size`, where the position held before it was `before`, read
    // by a request asked at `asked` (none: not known). It holds by its size alone: one that shows
    // no move holds none of the fills waiting; one that moves holds those its move accounts for,
    // those that had reached us when it was asked first. What it shows beyond them adds to what
    // earlier words showed that nothing of ours explains: fills of ours that reach us later (until
    // kUnshownLeadMs has passed) are in it when a run of them makes that up exactly, and a trade
    // that must be placed at once when it has room in it.
    // A word at the size the latest untimed push showed holds what the pushes since the held
    // position moved, buys and sales apart (a sale not ours and a buy of ours sum away in the net
    // move, not in the pushes that showed each).
    // `first`: no row was held before it; what it shows is where the position stands, no move.
    void position_read_at(const Symbol& symbol, std::optional<MonoMs> asked, double before, double size, MonoMs now,
                          bool first = false);
    // An untimed push on the position of `symbol`: `size`, where the position held was `before`.
    // The pushes of the account's channel come in the order sent, so the move of each since the
    // one before it (the first: since the held position) is what traded between the two.
    void position_pushed(const Symbol& symbol, double before, double size);
    // True when a read of `symbol` asked at `asked` is older than one the held position was
    // taken from or agreed with: it says nothing the executor does not know.
    bool older_read(const Symbol& symbol, MonoMs asked) const;
    // True when the venue's word on the position of `symbol` holds the trade of the order
    // `client_order_id` of venue time `venue_ms` (0: none) that moves it by `move` (signed), about
    // to move the held position itself: a word judged to hold it when its report came; a timed
    // word of a later millisecond; or, reaching us only now, it makes up with the fills of ours
    // that wait what a word's size has left, or alone has room in it (a timed word's own
    // millisecond, or what untimed words showed that nothing of ours explained). Either way the
    // order's size counts as reported up to `filled` from now on.
    bool position_shows(const Symbol& symbol, std::string_view client_order_id, std::int64_t venue_ms, double move,
                        double filled);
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
    // Per order, how much of its trades a word was judged to hold.
    using Judged = std::vector<std::pair<std::string, double>>;
    // One part of an order's filled size that the position may not show yet.
    struct Part {
        std::string client_order_id;
        Symbol symbol;
        double size = 0.0;         // how far it moves the holding, signed
        std::int64_t venue_ms = 0;  // of the report; 0: none
        MonoMs arrived;
        bool guess = false;
        std::uint64_t seq = 0;  // arrival order
    };
    // The latest word on a symbol's position, and what of its millisecond's trades it holds.
    struct Word {
        std::int64_t venue_ms = 0;
        double base = 0.0;      // the position before the trades of that millisecond
        double size = 0.0;      // what the word says
        double held = 0.0;      // of that millisecond's trades, how much is judged in it
        // Per order, how much of its trades of that millisecond is judged in it.
        Judged orders;
        std::uint64_t seq = 0;  // parts of a lower seq reached us before the word
        double step = 0.0;      // its move since the word before it of the same millisecond
    };
    void expire(MonoMs now);
    // Dates `move` (signed) of the order's waiting parts dated after `venue_ms` at it, and lets
    // the word on the symbol hold them if it does.
    void redate(const std::string& client_order_id, const Symbol& symbol, double move, std::int64_t venue_ms);
    bool shown_by_timed_word(const Symbol& symbol, std::string_view client_order_id, std::int64_t venue_ms,
                             double move);
    // Keeps a part unless the word on its symbol holds it.
    void add_part(Part part);
    // Takes out of the waiting parts of the word's millisecond those it holds: of the ones that
    // came before it, in arrival order, those its size has room for, stopping at the first that
    // does not fit; then the first run of those that came after it that fills the room exactly.
    void settle_ties(const Symbol& symbol, Word& word);
    // Marks the word as holding a move of the order `client_order_id`.
    static void hold(Word& word, const std::string& client_order_id, double move);
    static void judge(Judged& judged, const std::string& client_order_id, double move);
    // A move of the order that a word was judged to hold (its report came before the trade's
    // own move): taken, once.
    static bool take_judged(Judged& judged, std::string_view client_order_id, double move);
    static bool fits(double room, double move);
    // How many orders' judgements a word keeps.
    static constexpr std::size_t kJudgedKept = 256;

    std::vector<Part> parts_;
    std::unordered_map<std::string, double> orders_;  // filled size reported per client order id
    std::unordered_map<Symbol, Word> known_;  // the venue's latest word on each position
    // The venue's latest words on a position that name no venue time.
    struct Read {
        // The earliest request of the latest that the held position was taken from or agreed with.
        std::optional<MonoMs> asked;
        // What their moves showed beyond the fills judged in them, up and down apart (a sale no
        // fill of ours explains leaves the room a buy of ours may fill), each word's apart.
        struct Shown {
            double size;
            MonoMs at;
            bool single;  // shown along the pushes: a run of fills of ours that makes it up alone is in it
        };
        std::vector<Shown> shown;
        Judged orders;  // the fills of ours judged in them, across every word
        // The latest untimed push, and the moves of the pushes since the held position last stood
        // where one did.
        std::optional<double> pushed;
        std::vector<double> pushes;
        // What trades of ours moved the held position by themselves since, up and down apart.
        double moved_up = 0.0;
        double moved_down = 0.0;
        // What the words showed the way of `move`, in all.
        double room(double move) const;
        // True when `move` makes up exactly all the words showed that way, or one shown along the pushes.
        bool makes_up(double move) const;
        // Takes `move` out of what they showed: the one it makes up, else the oldest first.
        void take(double move);
    };
    // Takes out of the waiting fills of `symbol`, in the order they came and then `extra` (a
    // trade reaching us only now), the first run that makes up the read's room exactly.
    bool take_run(const Symbol& symbol, Read& read, double extra, MonoMs now);
    std::unordered_map<Symbol, Read> read_;
    std::uint64_t next_seq_ = 0;
    ticket_manager::PositionMap scratch_;
};

}  // namespace corvanite::unsettled_fills
