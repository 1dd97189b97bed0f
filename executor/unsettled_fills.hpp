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
// holds by its size alone: none of the fills waiting when it shows no move; when it moves, the set
// of the fills that may be in it that leaves the least of its move unexplained (when it was asked
// says which to try first; an order sent after the word came, or a trade the venue dates after it,
// is not in it; one that holds a trade holds every trade the venue dates before it). What such
// words showed beyond the fills of ours adds up, word after word, and
// takes the fills of ours reported later as far as it goes. Each part of an order's filled size is
// kept with the venue time of the report that brought it (an order's report that brings no trade
// of its own says only that its trades are at or before that time: a word of an earlier
// millisecond holds them by its size) and, once a report names it, its trade's id; it counts once
// whichever road reports it (an order's report, its trade, a read-back), and never for another
// trade of its order; until a word holds it, the strategies see the position moved by it, towards
// the ticket's target and never past it. A fill whose word never comes (a push lost in a gap of the
// stream, with every poll held back) counts up to kUnshownLeadMs. A guess that an order gone at the
// venue filled is no report: it counts for kSettleTimeoutMs at most, and the venue's word on the
// order withdraws it.
//
// The account's untimed pushes come in the order sent: each one's move since the one before is
// what traded between them, and a word at the latest push's size holds the fills those moves
// account for, buys and sales apart.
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
// How far the venue's clock and ours may differ.
inline constexpr std::int64_t kClockMarginMs = 1000;

class UnsettledFills {
public:
    // The order's filled size as far as anything reports it (order table, counted trades), by a
    // report of venue time `venue_ms` (0: the report carries none): the part not counted before
    // waits for a word on the position of that time or later. An order counts each size once,
    // whichever road reports it.
    // `guess`: the venue did not say so (an order gone at the venue may have filled). `last`: the
    // size of the report's own trade (0: not known).
    // `trade_id`: the venue's id of that trade (empty: not known). `sent`: when the order was
    // sent (none: not known); no word read before then can hold its trades.
    void on_order_filled(std::string_view client_order_id, const Symbol& symbol, bool is_sell, double filled,
                         std::int64_t venue_ms, MonoMs now, bool guess = false, double last = 0.0,
                         std::string_view trade_id = {}, std::optional<MonoMs> sent = {});
    // The venue says how the order ended: a size guessed for it is taken back.
    void on_order_ended(std::string_view client_order_id);
    // A counted trade paid `fee` in the asset its holding moves in (a spot buy's base coin): the
    // holding will move by that much less than the fill, when it shows the trade of `venue_ms`.
    void on_holding_fee(std::string_view client_order_id, const Symbol& symbol, double fee, std::int64_t venue_ms,
                        MonoMs now);
    // The executor moved the held position itself by `size` (signed) of the order's fills (a
    // trade read back): that part waits no longer. A trade's own report and the order's reports
    // that named no trade stand for it, never another trade's (`trade_id` empty: any of the order's).
    void settle(std::string_view client_order_id, double size, std::string_view trade_id = {});
    // While the order's reported fills that no word on the position holds yet and that may be the
    // trade `trade_id` come to `size` (signed) or more, the venue time of the latest of them (0:
    // none names one); `up_to` (0: any): of those dated at or before it, where a trade of that
    // time may be.
    std::optional<std::int64_t> waiting(std::string_view client_order_id, double size, std::string_view trade_id = {},
                                        std::int64_t up_to = 0) const;
    // The venue's word on the position of `symbol`: `size` at its venue time (an older word than
    // one noted before says nothing), where the position held before it was `before`. Every fill
    // reported before then is in it, and an untimed report too; of those of its very millisecond,
    // the ones its size accounts for, and, when it is a read asked at `asked`, every one that had
    // reached us by then.
    void position_known_at(const Symbol& symbol, std::int64_t venue_ms, double before, double size,
                           std::optional<MonoMs> asked = {});
    // The venue's word on the position of `symbol` that names no venue time, taken as the held
    // position or agreeing with it: `size`, where the position held before it was `before`, read
    // by a request asked at `asked` (none: not known). It holds by its size alone: one that shows
    // no move holds none of the fills waiting; one that moves holds the set its move accounts for
    // best, those that had reached us when it was asked tried first. What it shows beyond them adds
    // to what earlier words showed that nothing of ours explains: fills of ours that reach us later
    // (of orders sent before it, not dated after it) are in it as far as it goes, and a trade that must be
    // placed at once when it has room in it.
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
    // The venue's word on the position of `symbol` at its venue time that the held position does
    // not follow (a snapshot row a second must confirm), where the held position is `before`: it
    // holds nothing by itself, but says where the position stood then, so the next word's
    // millisecond is judged from it.
    void position_seen_at(const Symbol& symbol, std::int64_t venue_ms, double size, double before);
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
                        double filled, std::string_view trade_id = {}, std::optional<MonoMs> sent = {});
    // Forgets what was counted for the orders the table no longer holds.
    template <class Holds>
    void forget_orders(Holds&& holds) {
        std::erase_if(orders_, [&](const auto& kv) { return !holds(kv.first); });
    }

    // Each waiting fill (order, trade id, signed size, venue time, guessed), for traces.
    template <class F>
    void each_waiting(F&& f) const {
        for (const Part& p : parts_) f(p.client_order_id, p.trade_id, p.size, p.venue_ms, p.guess);
    }

    // Fills not shown yet on `symbol`, signed (0 when none), as of the last view.
    double lead(const Symbol& symbol) const;
    bool empty() const noexcept { return parts_.empty(); }

    // The positions the strategies trade on: `positions` itself while nothing waits, else a
    // copy with each open ticket's waiting fills added up to its target. Valid until the next call.
    const ticket_manager::PositionMap& view(const ticket_manager::PositionMap& positions,
                                            const ticket_manager::TicketManager& tickets, MonoMs now);

private:
    // Per order and trade (empty: reports that named none), how much a word was judged to hold.
    struct Judgement {
        std::string client_order_id;
        std::string trade_id;
        double size = 0.0;
    };
    using Judged = std::vector<Judgement>;
    // Whether a report of `part_trade` may stand for the trade `trade_id` of the same order.
    static bool same_trade(std::string_view part_trade, std::string_view trade_id) {
        return trade_id.empty() || part_trade.empty() || part_trade == trade_id;
    }
    // One part of an order's filled size that the position may not show yet.
    struct Part {
        std::string client_order_id;
        Symbol symbol;
        double size = 0.0;         // how far it moves the holding, signed
        std::int64_t venue_ms = 0;  // of the report; 0: none
        MonoMs arrived;
        bool guess = false;
        std::uint64_t seq = 0;  // arrival order
        std::string trade_id{};  // of the trade it reports; empty: the order's size, no trade named
        std::optional<MonoMs> sent{};  // when its order was sent
        // Its trades are at or before `venue_ms`, not at it: an order's report dated by the
        // order's last change, which no report of the trade itself has dated yet.
        bool early = false;
    };
    // A word that reached us before the order was sent cannot hold its trades.
    static bool sent_after(const std::optional<MonoMs>& sent, MonoMs word) { return sent && *sent > word; }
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
        // The base holds every trade up to this venue time (0: not known), and the fills judged here.
        std::int64_t base_ms = 0;
        Judged in_base;
        // When the word reached us, and when the word the base was taken from did (none: the base
        // came from elsewhere): an order sent after then has no trade in the base.
        MonoMs arrived;
        std::optional<MonoMs> base_arrived;
        // Reports dated after its millisecond that named no trade, judged in it: their trades may
        // be later than the word, so a trade the venue dates at it goes first.
        std::vector<Part> early;
    };
    // A trade of an earlier millisecond than the word's that reaches us only after it: in the word
    // by its time, and in the base its millisecond is judged from unless the base holds it already.
    static void base_has(Word& word, std::string_view client_order_id, std::string_view trade_id,
                         std::int64_t venue_ms, double move);
    // True when the part may be of the word's millisecond: dated at it, or an early part dated
    // after it that reached us before the word.
    static bool of_word(const Part& part, const Word& word);
    void expire(MonoMs now);
    // Names `move` (signed) of what the order's reports that named no trade brought as the trade
    // `trade_id` of `venue_ms` (0: none): its waiting parts, dated at the trade's time when later,
    // else its judgements (a judgement in the room untimed words left, of a trade the venue dates
    // after it, is taken back: the trade waits, arrived `now`); and lets the word on the symbol
    // hold the parts if it does.
    void name_trade(const std::string& client_order_id, const Symbol& symbol, double move, std::int64_t venue_ms,
                    std::string_view trade_id, MonoMs now, std::optional<MonoMs> sent);
    bool shown_by_timed_word(const Symbol& symbol, std::string_view client_order_id, std::int64_t venue_ms,
                             double move, std::string_view trade_id);
    // Keeps a part unless the word on its symbol holds it.
    void add_part(Part part);
    // Takes out of the waiting parts of the word's millisecond those it holds: of the ones that
    // came before it, in arrival order, those its size has room for, stopping at the first that
    // does not fit; then the first run of those that came after it that fills the room exactly.
    void settle_ties(const Symbol& symbol, Word& word);
    // Marks the word as holding a move of the order `client_order_id`.
    static void hold(Word& word, std::string_view client_order_id, std::string_view trade_id, double move);
    static void judge(Judged& judged, std::string_view client_order_id, std::string_view trade_id, double move);
    // A move of the order that a word was judged to hold (its report came before the trade's
    // own move): taken, once; the trade's own report first, then the order's that named none.
    static bool take_judged(Judged& judged, std::string_view client_order_id, std::string_view trade_id, double move);
    static bool fits(double room, double move);
    // Takes `move` from the judgement of the order's reports that named no trade, when it fits.
    static bool take_judged_report(Judged& judged, std::string_view client_order_id, double move);
    static void keep_early(Word& word, const Part& part);
    // How many orders' judgements a word keeps.
    static constexpr std::size_t kJudgedKept = 256;

    std::vector<Part> parts_;
    // Per client order id, the filled size reported and the trades named so far.
    struct Reported {
        double filled = 0.0;
        std::vector<std::string> trades;
    };
    std::unordered_map<std::string, Reported> orders_;
    std::unordered_map<Symbol, Word> known_;  // the venue's latest word on each position
    // A word newer than the latest held one that the held position does not follow, and the
    // trades of ours dated after it that moved the held position since.
    struct Seen {
        std::int64_t venue_ms = 0;
        double size = 0.0;
        double before = 0.0;    // the held position when it came
        std::uint64_t seq = 0;  // parts of a lower seq reached us before it
        std::vector<std::pair<std::int64_t, double>> moves;
    };
    std::unordered_map<Symbol, Seen> seen_;
    // The venue's latest words on a position that name no venue time.
    struct Read {
        // The earliest request of the latest that the held position was taken from or agreed with.
        std::optional<MonoMs> asked;
        // What their moves showed beyond the fills judged in them, up and down apart: a sale no
        // fill of ours explains leaves the room a buy of ours may fill.
        double up = 0.0;
        double down = 0.0;
        // When the latest room came: an order sent after it has no trade in it.
        MonoMs since;
        std::int64_t since_wall_ms = 0;  // the same, on the wall clock the venue's times compare to
        Judged orders;  // the fills of ours judged in them, across every word
        // Reports of an order's size that named no trade, taken into the room: their trades may be
        // later than the room, so a trade the venue dates within it goes first.
        std::vector<Part> undated;
        // The latest untimed push, and what the pushes moved since the held position last stood
        // where one did, up and down apart.
        std::optional<double> pushed;
        double pushed_up = 0.0;
        double pushed_down = 0.0;
        // What trades of ours moved the held position by themselves since, up and down apart.
        double moved_up = 0.0;
        double moved_down = 0.0;
        double& room(double move);
        // A trade the venue dates after the room came (beyond what two clocks may differ) is not in it.
        bool traded_after(std::int64_t venue_ms) const { return venue_ms > since_wall_ms + kClockMarginMs; }
    };
    // How far a word's trades went up and down at least (signed).
    struct Gross {
        double up = 0.0;
        double down = 0.0;
    };
    // Takes out of the waiting fills those `candidate` admits that `left` (signed), what a word
    // showed, accounts for best: the set of them that leaves the least of it unexplained, less
    // than none does, and holds with each trade those of them dated before it (`SameWay`: only
    // fills of its sign, within it; `gross`: only a set that leaves nothing and moves at least
    // that far up and down); each is judged in `judged` (and an order's report that named no
    // trade copied to `undated`), and `left` keeps what is unexplained. True when any was taken.
    enum class Fit { Any, SameWay };
    static constexpr std::size_t kMovesWeighed = 12;
    template <class Candidate>
    bool take_fitting(double& left, Judged& judged, Fit fit, Candidate&& candidate,
                      std::vector<Part>* undated = nullptr, const Gross* gross = nullptr);
    // Lets `reports` (reports that named no trade, judged in `judged`) give way to a trade of
    // another order that the venue dates within what they took, when that leaves `room` enough
    // for `move`: they wait again, the latest first.
    bool give_way(Judged& judged, std::vector<Part>& reports, std::string_view client_order_id, double move,
                  double& room);
    static constexpr std::size_t kUndatedKept = 32;
    // Takes out of the waiting fills of `symbol` the set that what the words showed beyond our
    // fills (their room) holds best, within it; or `extra` (a trade reaching us only now, of an
    // order sent at `extra_sent`, dated `extra_venue_ms`) when it fits.
    bool take_into_room(const Symbol& symbol, Read& read, double extra,
                        std::optional<MonoMs> extra_sent = {}, std::int64_t extra_venue_ms = 0,
                        std::string_view extra_id = {});
    std::unordered_map<Symbol, Read> read_;
    // When the held position of a symbol was last taken from (or led to) a word of the venue.
    std::unordered_map<Symbol, MonoMs> word_taken_;
    std::vector<int> owner_;  // take_fitting's scratch
    std::vector<Part> in_word_scratch_;  // position_read_at's
    std::uint64_t next_seq_ = 0;
    ticket_manager::PositionMap scratch_;
};

}  // namespace corvanite::unsettled_fills
