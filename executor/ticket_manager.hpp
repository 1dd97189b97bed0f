#pragma once
// The executor's tickets, at most one per symbol, and the rules that start, supersede,
// complete, expire and cancel them. It keeps no orders and sends nothing: callers turn its
// answers into ticket steps. Event-loop thread only.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "exchange_lib/market_state/market_state.hpp"
#include "exchange_lib/primitives/account.hpp"
#include "exchange_lib/primitives/symbol.hpp"
#include "exchange_lib/primitives/ticket.hpp"

namespace corvanite::ticket_manager {

using market_state::MarketState;
using primitives::IncomingTicket;
using primitives::PersistedTicket;
using primitives::Position;
using primitives::Symbol;

using PositionMap = std::unordered_map<Symbol, Position>;
using MarketStateMap = std::unordered_map<Symbol, MarketState>;

// A closed entry stays this long so that late events still find it.
inline constexpr std::int64_t kClosedRetentionMs = 5000;
// A restored ticket older than this is not resumed.
inline constexpr std::int64_t kStaleAfterMs = 3'600'000;

enum class TicketStatus : std::uint8_t { New, Open, Complete, Cancel };
std::string_view ticket_status_text(TicketStatus s);  // "NEW", "OPEN", "COMPLETE", "CANCEL"

enum class CancelReason : std::uint8_t {
    External = 0,
    Superseded = 1,
    Stale = 2,
    Rejected = 3,
    RiskBreach = 4,
    InsufficientMargin = 5,
    Paused = 6,
    MinNotional = 7,
    SameBaseActive = 8,
};
std::string_view cancel_reason_text(CancelReason r);  // "external", "risk_breach", ...
std::string_view cancel_reason_name(CancelReason r);  // "External", "RiskBreach", ...

// Why a ticket completed short of its target: the rest is smaller than any order the venue takes.
enum class RemainderReason : std::uint8_t { MinNotional, MinOrderSize };
std::string_view remainder_reason_text(RemainderReason r);  // "min_notional", "min_order_size"

// A ticket that completed with at least a lot of its target left that no order could trade.
struct ShortEnd {
    double wanted = 0.0;  // target - init: the change the ticket asked for
    RemainderReason reason = RemainderReason::MinNotional;

    friend bool operator==(const ShortEnd&, const ShortEnd&) = default;
};

struct ManagedTicket {
    IncomingTicket ticket;
    double init_position = 0.0;
    std::optional<std::int64_t> closed_ts_ms;  // absent while open
    std::int64_t last_position_ts_ms = 0;      // update_ts_ms of the last position the completion check used
    bool is_expired = false;
    // What its own orders traded, signed, as the holding moves by it: its executed size.
    double traded = 0.0;

    bool is_open() const { return !closed_ts_ms.has_value(); }
};

struct ActivatedTicket {
    std::string ticket_id;
    Symbol symbol;
    primitives::Strategy strategy = primitives::Strategy::MakerL2;
    double target_position = 0.0;
    std::optional<std::int64_t> time_constraint_ms;
    std::int64_t created_ts_ms = 0;
    double init_position = 0.0;  // the position at activation
    double start_price = 0.0;    // the mid at activation (0 when unknown)

    friend bool operator==(const ActivatedTicket&, const ActivatedTicket&) = default;
};

struct ClosedTicket {
    std::string ticket_id;
    Symbol symbol;
    double executed_position = 0.0;  // what its own orders traded, signed, to 1e-8
    // Set when it completed with a rest it could not trade.
    std::optional<ShortEnd> short_end;

    friend bool operator==(const ClosedTicket&, const ClosedTicket&) = default;
};

struct ExpiredTicket {
    std::string ticket_id;
    Symbol symbol;

    friend bool operator==(const ExpiredTicket&, const ExpiredTicket&) = default;
};

struct Declined {
    std::string ticket_id;
    CancelReason reason = CancelReason::Rejected;

    friend bool operator==(const Declined&, const Declined&) = default;
};

namespace add {
struct Activate {
    ActivatedTicket ticket;
    friend bool operator==(const Activate&, const Activate&) = default;
};
struct Supersede {
    ActivatedTicket ticket;  // the new one
    ClosedTicket old;        // the one it replaced
    friend bool operator==(const Supersede&, const Supersede&) = default;
};
}  // namespace add
using AddOutcome = std::variant<add::Activate, add::Supersede, Declined>;

namespace load {
struct Activated {
    ActivatedTicket ticket;
    friend bool operator==(const Activated&, const Activated&) = default;
};
struct Resumed {
    ActivatedTicket ticket;
    friend bool operator==(const Resumed&, const Resumed&) = default;
};
struct Completed {
    ClosedTicket ticket;
    friend bool operator==(const Completed&, const Completed&) = default;
};
}  // namespace load
using LoadOutcome = std::variant<load::Activated, load::Resumed, load::Completed, Declined>;

class TicketManager {
public:
    using Map = std::unordered_map<Symbol, ManagedTicket>;

    // May this ticket start, and does it replace the symbol's open ticket? Inserts the
    // entry when it activates. A ticket that replaces another starts from where that one's
    // trades left it, not from a position that may not show them yet.
    AddOutcome add_ticket(IncomingTicket ticket, const PositionMap& positions, const MarketStateMap& market);

    // Closes the symbol's open ticket when its id matches.
    std::optional<ClosedTicket> cancel_ticket(std::string_view ticket_id, const Symbol& symbol, std::int64_t now_ms);
    // Closes the symbol's open ticket, whatever its id.
    std::optional<ClosedTicket> cancel_symbol(const Symbol& symbol, std::int64_t now_ms);

    // A position update for the symbol; older updates than the last one used are ignored.
    std::optional<ClosedTicket> check_complete(const Symbol& symbol, const Position& position,
                                               const MarketState& market, std::int64_t now_ms);
    // Every open ticket whose symbol has a market state and a position, tested for completion.
    std::vector<ClosedTicket> collect_completed(const PositionMap& positions, const MarketStateMap& market,
                                                std::int64_t now_ms);
    // Open tickets whose time constraint ran out, each reported once; they stay open.
    std::vector<ExpiredTicket> collect_expired(std::int64_t now_ms);
    // Drops entries closed more than kClosedRetentionMs ago.
    void purge_closed(std::int64_t now_ms);

    // Replaces every entry with the restored tickets; one outcome per ticket, in order.
    std::vector<LoadOutcome> load_snapshot(std::vector<PersistedTicket> tickets, const PositionMap& positions,
                                           const MarketStateMap& market, std::int64_t now_ms);

    // The open ticket's start position moved: the fills of the ticket it replaced came after it
    // started. Nothing when the symbol's open ticket is another.
    void restart_from(const Symbol& symbol, std::string_view ticket_id, double init_position);
    // A trade of the symbol's open ticket's own orders, signed as it moves the holding; the
    // ticket's executed size after it, nothing when the symbol has no open ticket.
    std::optional<double> add_traded(const Symbol& symbol, double move);

    const Map& entries() const { return tickets_; }
    const ManagedTicket* find(const Symbol& symbol) const;
    // The open entry holding this ticket id.
    const ManagedTicket* find_open_by_id(std::string_view ticket_id) const;
    std::size_t open_count() const;

    // Direct access for restoring state in tests and tools; the rules above never need it.
    Map& entries_mut() { return tickets_; }

private:
    std::optional<ExpiredTicket> expire_due(ManagedTicket& entry, std::int64_t now_ms);

    Map tickets_;
};

// The completion rule on its own: has a ticket with this target, initial position and
// current position reached its goal, given the instrument's minima and the mid (absent
// when the symbol has no book ticker)?
bool is_complete(double target, double init_position, double position, const primitives::InstrumentInfo& info,
                 std::optional<double> mid);

// What a ticket completing at `position` leaves of its target that no order can trade: nothing
// when it reached the target on the lot grid, went past it, or only reduces (it must reach it).
std::optional<ShortEnd> short_end(double target, double init_position, double position,
                                  const primitives::InstrumentInfo& info, std::optional<double> mid);
// The size a completed ticket leaves untraded, after all its orders' trades: nothing when it
// completed at its target or its trades made up for the rest (less than a lot left).
std::optional<double> remainder_size(const ClosedTicket& ticket, double lot);

// round(x * 1e8) / 1e8 of the position change.
double executed_position(double position, double init_position);

// Mid of the symbol's last book ticker, to 1e-8; absent without one.
std::optional<double> mid_price(const MarketState& market);

}  // namespace corvanite::ticket_manager
