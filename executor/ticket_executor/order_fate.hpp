#pragma once
// The fate of an order of ours that the venue has not told: a placement unanswered, answered by a
// time-out or a lost connection, a cancel or amend answered "no such order", an order the
// open-order list left out while held working, a closed order whose trades never came. Each such
// order is in one stage, and every move between stages is made in order_fate.cpp.
//
//   Unanswered    its placement's request has not ended: nothing is placed on its symbol; the
//                 venue's lookup may be asked meanwhile, and its "not known" means "not yet"
//   Asked         asked of the venue (its lookup, else its open-order list) and its fills read back
//   NotOpen       the venue does not know it, or does not list it: it ends once the read-back asked
//                 after then has told what it traded
//   Told          the venue told its state with more filled than counted: it waits for its trades
//   NotYet        the venue did not know it while it could still book it: its symbol is free, it
//                 works on for its ticket, and it is asked again at `recheck_at`
//   AskedAgain    asked again, past the time the venue could book it
//   NotKnownAgain the venue still does not know it: it ends, untraded, once the fill read-back
//                 asked then has answered with no trade of it
//
// A word of the venue on the order (an update, its answer, a trade, a list that names it) ends
// the question in whatever stage.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "exchange_lib/primitives/order.hpp"
#include "exchange_lib/primitives/symbol.hpp"
#include "executor/order_manager.hpp"

namespace corvanite::ticket_executor {

enum class FateStage : std::uint8_t { Unanswered, Asked, NotOpen, Told, NotYet, AskedAgain, NotKnownAgain };
std::string_view fate_stage_name(FateStage stage);

// How the venue is asked about the order.
enum class FateRoad : std::uint8_t {
    Lookup,       // the venue's lookup by client order id
    List,         // the open-order list: the venue has no lookup, or every lookup slot is taken
    ListForGood,  // the lookup refused it the same way three times: the list from now on
};

struct OrderFate {
    primitives::Symbol symbol;
    FateStage stage = FateStage::Asked;
    FateRoad road = FateRoad::Lookup;
    // The read-backs asked when it was asked: the next one answered tells what it traded.
    std::uint64_t after_ask = 0;
    // The open-order lists received when it was asked (for a list that names no asking time).
    std::uint64_t listed_after = 0;
    // When the question now open was put: a list asked before then is no answer to it.
    order_manager::MonoMs asked_at;
    // Unanswered: when the lookup is asked next; NotYet: when it is asked again.
    order_manager::MonoMs recheck_at;
    // When the lookup now running was asked; none while none runs.
    std::optional<order_manager::MonoMs> lookup_since;
    // Wall clock when the venue last said it did not know it, or did not list it; and the venue
    // time of its latest trade counted since it was asked about.
    std::int64_t not_open_ms = 0;
    std::int64_t traded_ms = 0;
};

// A trade read back under a venue order id this executor never learned, on a symbol where an
// order of ours was never confirmed: held until the venue names that id's order. `asked` false:
// every lookup slot was taken, it is asked when one frees.
struct TradeOfUnknownId {
    primitives::Order trade;
    bool asked = false;
};

// An order that ended because the venue did not know it: for a few minutes, a move of its
// symbol's position that no counted trade explains sends for the symbol's fills.
struct NotKnownEnd {
    primitives::Symbol symbol;
    std::int64_t sent_ms = 0;   // wall clock
    std::int64_t ended_ms = 0;  // wall clock
};

// A held position watched across one word of the venue: its size and the counted fills it did
// not show yet, before the word.
struct WatchedPosition {
    primitives::Symbol symbol;
    double before = 0.0;
    double lead = 0.0;
};

}  // namespace corvanite::ticket_executor
