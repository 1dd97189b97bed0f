#pragma once
// What every strategy call receives, and the one routine through which strategies send
// orders. Strategies run on the executor's event loop only: the maps they read belong to
// the executor and are not touched by any other thread during a call.
#include <cstdint>
#include <string>

#include "exchange_lib/primitives/exchange.hpp"
#include "exchange_lib/primitives/instrument.hpp"
#include "exchange_lib/primitives/order.hpp"
#include "exchange_lib/primitives/symbol.hpp"
#include "exchange_lib/primitives/ticket.hpp"
#include "executor/order_manager.hpp"
#include "executor/ticket_manager.hpp"

namespace corvanite::signal_manager {
class SignalManager;
}

namespace corvanite::strategy {

using primitives::Side;
using primitives::Strategy;
using primitives::Symbol;
using primitives::TimeInForce;

using PositionMap = ticket_manager::PositionMap;
using MarketStateMap = ticket_manager::MarketStateMap;
using TicketMap = ticket_manager::TicketManager::Map;
using ManagedTicket = ticket_manager::ManagedTicket;

struct StrategyContext {
    // Wall-clock ms of the event being handled; ticket start times and the strategies'
    // pacing use it. Order ages in the order table are on the order manager's own clock.
    std::int64_t now_ms = 0;
    // The executor's signal registry; null when it keeps none.
    const signal_manager::SignalManager* signals = nullptr;
    const PositionMap& positions;
    const MarketStateMap& market;
    const TicketMap& tickets;
    // The order manager, the adapter and the dry-run flag, as one sending handle.
    order_manager::OrderContext& orders;
    // The executor's venue: client order ids are made in its style.
    primitives::Exchange exchange;
    // The kind whose state is being called.
    Strategy strategy = Strategy::MakerL2;
};

// A ticket that is open (not canceled, completed or expired out) and worked by `kind`.
inline bool is_live(const ManagedTicket& t, Strategy kind) { return t.is_open() && t.ticket.strategy == kind; }
bool has_live_ticket(const TicketMap& tickets, Strategy kind);

// The symbol's position size; 0 without an entry.
double position_size(const PositionMap& positions, const Symbol& symbol);

// The price grid at `price`: the tick, or with significant figures s the larger of the tick
// and 10^(floor(log10|price|) - s + 1).
double price_step(double price, const primitives::InstrumentInfo& info);
// x on the grid of `step` (round, floor or ceil of x / step), then to 8 decimals.
double round_to_step(double x, double step);
double floor_to_step(double x, double step);
double ceil_to_step(double x, double step);

// Draws u in [0, 1) from the top 53 bits of one 64-bit draw.
template <class Rng>
double uniform01(Rng& rng) {
    return static_cast<double>(static_cast<std::uint64_t>(rng()) >> 11) * 0x1.0p-53;
}

// The size of a slice that a schedule sends now out of `remainder` (both sizes, not signed): the
// whole remainder instead when the slice could be traded but would leave a rest that no order
// can (short of the lot, the minimum size or the minimum value). `slice_unit_value` values the
// slice as the order is checked (its price, times the contract value where the caller counts
// it); `rest_unit_value` the rest, at the lower of that and what the completion test uses.
double slice_taking_rest(double slice, double remainder, double slice_unit_value, double rest_unit_value,
                         const primitives::InstrumentInfo& info);

// Snaps size to the lot and price to the step, decides reduce-only from the position,
// applies the venue minima and hands the order to the order manager. Returns the size sent,
// or 0 when nothing was sent; `placed_id`, when given, receives the sent order's client id.
double place_order(StrategyContext& ctx, const Symbol& symbol, TimeInForce tif, bool is_sell, double size,
                   double price, std::string* placed_id = nullptr);

}  // namespace corvanite::strategy
