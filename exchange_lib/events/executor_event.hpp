#pragma once
// The vocabulary of an executor's event channel: everything that reaches an executor is
// one ExecutorEvent, taken one at a time by its event loop.
//
//     auto [tx, rx] = events::event_channel();
//     tx.send(events::ev::BalanceUpdate{asset, balance});
//
// Boost.JSON stays out of this header: request parameters and replies are held as shared
// JSON values (boost::json::value is only declared here).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <boost/json/fwd.hpp>
#include <tl/expected.hpp>

#include "exchange_lib/events/signal.hpp"
#include "exchange_lib/primitives/account.hpp"
#include "exchange_lib/primitives/api_error.hpp"
#include "exchange_lib/primitives/instrument.hpp"
#include "exchange_lib/primitives/market_data.hpp"
#include "exchange_lib/primitives/order.hpp"
#include "exchange_lib/primitives/product.hpp"
#include "exchange_lib/primitives/symbol.hpp"
#include "exchange_lib/primitives/ticket.hpp"
#include "exchange_lib/runtime/channel.hpp"
#include "exchange_lib/runtime/oneshot.hpp"

namespace corvanite::events {

using primitives::ApiError;
using primitives::Asset;
using primitives::Product;
using primitives::admits;
using primitives::Symbol;

// ---- tick grid -------------------------------------------------------------------------

// The coarsest grid a tick instant falls on. Levels compare as numbers: work hung on
// level N runs on every tick of level >= N.
enum class TickLevel : std::uint8_t {
    Ms10 = 0,  // any other millisecond (sent every 1 ms)
    Ms100 = 1,
    Second = 2,
    Seconds5 = 3,
    Seconds10 = 4,
    Seconds30 = 5,
    Minute = 6,
    Minutes5 = 7,
    Minutes10 = 8,
    Minutes30 = 9,
    Hour = 10,
};

std::string_view tick_level_name(TickLevel l);
inline void debug_append(std::string& out, TickLevel l) { out += tick_level_name(l); }

// The level of a tick at Unix instant t_us (microseconds): the coarsest grid that divides it.
TickLevel tick_level_at_us(std::int64_t t_us);

constexpr bool at_least(TickLevel l, TickLevel n) {
    return static_cast<std::uint8_t>(l) >= static_cast<std::uint8_t>(n);
}

// ---- daemon requests -------------------------------------------------------------------

// A JSON value shared without copying (parameters and replies).
using JsonPtr = std::shared_ptr<const boost::json::value>;
JsonPtr make_json(boost::json::value v);

// A request's reply: the result object, or an error text.
using RpcReply = tl::expected<JsonPtr, std::string>;
using RpcReplySender = runtime::OneshotSender<RpcReply>;
using RpcReplyReceiver = runtime::OneshotReceiver<RpcReply>;

// Sends a result object on a reply channel; false when the requester is gone.
bool reply_ok(RpcReplySender& tx, boost::json::value result);
bool reply_error(RpcReplySender& tx, std::string text);

namespace rpc {
struct TicketPlace {
    JsonPtr params;  // never null once built through make_json
    RpcReplySender reply;
};
struct TicketQuery {
    JsonPtr params;
    RpcReplySender reply;
};
struct TicketCancel {
    JsonPtr params;
    RpcReplySender reply;
};
struct TicketCancelAll {
    RpcReplySender reply;
};
struct Status {
    RpcReplySender reply;
};
struct PositionList {
    RpcReplySender reply;
};
struct Nav {
    RpcReplySender reply;
};
struct Shutdown {
    RpcReplySender reply;
};
}  // namespace rpc

// Tags 0..7 in this order.
using RpcRequest = std::variant<rpc::TicketPlace, rpc::TicketQuery, rpc::TicketCancel, rpc::TicketCancelAll,
                                rpc::Status, rpc::PositionList, rpc::Nav, rpc::Shutdown>;

std::string_view rpc_request_name(const RpcRequest& r);  // TicketPlace, ...
// The reply channel of any request.
RpcReplySender& rpc_reply(RpcRequest& r);
namespace rpc {
// "RpcRequest::TicketPlace({...})", "RpcRequest::Nav"; the reply channel is never shown.
// (Declared here so that argument-dependent lookup finds it.)
void debug_append(std::string& out, const RpcRequest& r);
}  // namespace rpc
using rpc::debug_append;

// ---- executor events -------------------------------------------------------------------

using BalanceMap = std::unordered_map<Asset, primitives::Balance>;
using PositionMap = std::unordered_map<Symbol, primitives::Position>;
using InstrumentMap = std::unordered_map<Symbol, primitives::InstrumentInfo>;
using OrderPtr = std::unique_ptr<primitives::Order>;

namespace ev {
struct TimeTick {
    TickLevel level = TickLevel::Ms10;
};
struct LatencySample {
    std::int64_t ts_ms = 0;  // wall clock when the clock thread sent it
};
struct Shutdown {};
struct MarketData {
    primitives::DataMsg msg;
};
struct OrderResponse {
    OrderPtr order;
};
struct PlaceOrderError {
    std::string client_order_id;
    ApiError error;
    // The request never left this process (no connection took it, or a local check refused
    // it): the venue cannot have acted on it.
    bool unsent = false;
};
struct CancelOrderError {
    std::string client_order_id;
    ApiError error;
};
struct ModifyOrderError {
    std::string client_order_id;
    ApiError error;
};
struct WsApiDisconnected {
    std::size_t conn_idx = 0;
    // Which connection of that slot ended: an event for a slot refilled since is stale.
    std::uint64_t generation = 0;
};
struct RestQueryError {
    std::string_view operation;  // fixed text naming the query: "get_positions", ...
    ApiError error;
};
// The private-stream records: `product` is what the venue said the record belongs to.
struct BalanceUpdate {
    Asset asset;
    primitives::Balance balance;
    Product product = Product::Any;
};
struct PositionUpdate {
    Symbol symbol;
    primitives::Position position;
    Product product = Product::Any;
};
struct OrderUpdate {
    OrderPtr order;
    Product product = Product::Any;
};
struct OrderFill {
    OrderPtr order;  // last_executed_size / last_executed_price carry the fill
    Product product = Product::Any;
};
struct BalanceSnapshot {
    BalanceMap balances;
};
struct MarginBalanceSnapshot {
    BalanceMap balances;
};
struct PositionSnapshot {
    PositionMap positions;
    // runtime::mono_ms() before the read left (none: not known). A row the venue stamps no time on
    // holds at least every trade that had reached this process by then.
    std::optional<std::int64_t> asked_mono_ms;
};
struct OpenOrdersSnapshot {
    std::vector<primitives::OpenOrder> orders;
};
struct InstrumentInfoSnapshot {
    InstrumentMap instruments;
};
struct FundingFeeSnapshot {
    std::vector<primitives::FundingFeeRecord> fees;
};
struct MarginInfoSnapshot {
    primitives::MarginInfo info;
};
struct FeeRateSnapshot {
    primitives::FeeRate rate;
};
struct TotalEquityUpdate {
    double equity_usd = 0.0;
};
struct NewTicket {
    primitives::IncomingTicket ticket;
};
struct CancelTicket {
    std::string ticket_id;
    Symbol symbol;
};
struct TicketSnapshot {
    std::vector<primitives::PersistedTicket> tickets;
};
struct TicketReceiverUnhealthy {
    std::int64_t spawn_ts_ms = 0;
};
struct Signal {
    events::Signal signal;
};
struct PauseStateSnapshot {
    bool paused = false;
};
struct RpcRequest {
    events::RpcRequest request;
};
// The private stream has (re)connected and subscribed: pushes sent while it was away are
// lost, so the fills since the last one seen are read back over REST.
struct PrivateStreamConnected {};
// The fill read-back has posted every fill of the first `asks` read-backs the executor asked
// for: they are all ahead of this event on the channel, so what they did not list, the venue
// did not trade.
struct FillReadBackDone {
    std::uint64_t asks = 0;
};
// The venue's answer about one order of ours, asked by its client order id: the order as the
// venue holds it (status, filled size), or null when the venue says it does not know the order.
// Only answers come: a refused lookup is asked again until the venue answers.
struct OrderLookedUp {
    // As asked; asked by the venue's order id, the client id the venue names (empty: not known).
    std::string client_order_id;
    Symbol symbol;
    OrderPtr order;
    // Asked by the venue's order id: that id; empty when asked by client id.
    std::string order_id;
    // The lookup met the same client error three times in a row: it answers nothing, and the
    // open-order list and the fill read-back must tell instead.
    bool gave_up = false;
};
}  // namespace ev

// Tags 0..32 in this order; the tag is the variant index.
using ExecutorEvent =
    std::variant<ev::TimeTick, ev::LatencySample, ev::Shutdown, ev::MarketData, ev::OrderResponse,
                 ev::PlaceOrderError, ev::CancelOrderError, ev::ModifyOrderError, ev::WsApiDisconnected,
                 ev::RestQueryError, ev::BalanceUpdate, ev::PositionUpdate, ev::OrderUpdate, ev::OrderFill,
                 ev::BalanceSnapshot, ev::MarginBalanceSnapshot, ev::PositionSnapshot, ev::OpenOrdersSnapshot,
                 ev::InstrumentInfoSnapshot, ev::FundingFeeSnapshot, ev::MarginInfoSnapshot, ev::FeeRateSnapshot,
                 ev::TotalEquityUpdate, ev::NewTicket, ev::CancelTicket, ev::TicketSnapshot,
                 ev::TicketReceiverUnhealthy, ev::Signal, ev::PauseStateSnapshot, ev::RpcRequest,
                 ev::PrivateStreamConnected, ev::FillReadBackDone, ev::OrderLookedUp>;

inline constexpr std::size_t kExecutorEventCount = std::variant_size_v<ExecutorEvent>;
static_assert(kExecutorEventCount == 33);

// The product a private-stream record names (Any for every other event).
Product product_of(const ExecutorEvent& e);
// Whether an executor of product `own` takes the event: records of another product are not its.
inline bool in_scope(const ExecutorEvent& e, Product own) { return admits(own, product_of(e)); }
// The same scope for a REST list of positions, which may hold the account's other products.
void keep_own_positions(PositionMap& positions, Product own);

// The variant name: "TimeTick", "OrderFill", ...
std::string_view event_name(const ExecutorEvent& e);

namespace ev {
// The text form of the per-event TRACE line: the variant name, then its payload:
//   Shutdown, TimeTick(Ms100), CancelTicket { ticket_id: "tkt_1", symbol: Symbol { ... } }
void debug_append(std::string& out, const ExecutorEvent& e);
}  // namespace ev
using ev::debug_append;

using EventSender = runtime::Sender<ExecutorEvent>;
using EventReceiver = runtime::Receiver<ExecutorEvent>;

// Out of line, with the queue's operations (below): the queue of a 32-way variant is costly
// to instantiate in every unit that names, sends or receives an event.
std::pair<EventSender, EventReceiver> event_channel();

// ---- clock threads ---------------------------------------------------------------------

// What the executor's own threads hand to their one send routine.
struct TimerEvent {
    enum Kind : std::uint8_t {
        Clock = 0,      // becomes LatencySample(ts_ms)
        Tick = 1,       // becomes TimeTick(level)
        Interrupt = 2,  // becomes Shutdown
    };
    Kind kind = Tick;
    std::int64_t ts_ms = 0;
    TickLevel level = TickLevel::Ms10;

    static TimerEvent clock(std::int64_t ms) { return {Clock, ms, TickLevel::Ms10}; }
    static TimerEvent tick(TickLevel l) { return {Tick, 0, l}; }
    static TimerEvent interrupt() { return {Interrupt, 0, TickLevel::Ms10}; }

    friend bool operator==(const TimerEvent&, const TimerEvent&) = default;
};

// The only place that builds TimeTick, LatencySample and the thread-made Shutdown.
ExecutorEvent to_executor_event(const TimerEvent& t);

// ---- verdicts and exits ----------------------------------------------------------------

// The verdict of handling one event, in rising severity.
struct RiskAction {
    enum Kind : std::uint8_t {
        None = 0,
        Alert = 1,
        Pause = 2,
        Restart = 3,
        EmergencyShutdown = 4,
    };
    Kind kind = None;
    std::string msg;  // empty for None

    static RiskAction none() { return {}; }
    static RiskAction alert(std::string m) { return {Alert, std::move(m)}; }
    static RiskAction pause(std::string m) { return {Pause, std::move(m)}; }
    static RiskAction restart(std::string m) { return {Restart, std::move(m)}; }
    static RiskAction emergency(std::string m) { return {EmergencyShutdown, std::move(m)}; }

    // Keeps the more severe action; on equal severity the one already held stays.
    void merge(RiskAction other) {
        if (other.kind > kind) *this = std::move(other);
    }

    friend bool operator==(const RiskAction&, const RiskAction&) = default;
};

std::string_view risk_action_name(RiskAction::Kind k);
void debug_append(std::string& out, const RiskAction& a);  // None, Alert("msg"), ...

// Why an event loop ended.
enum class ExitReason : std::uint8_t { Shutdown = 0, Restart = 1, Emergency = 2 };

std::string_view exit_reason_name(ExitReason r);  // "Shutdown", "Restart", "Emergency"
inline void debug_append(std::string& out, ExitReason r) { out += exit_reason_name(r); }

}  // namespace corvanite::events

namespace corvanite::runtime::detail {
extern template struct ChannelState<events::ExecutorEvent>;
}  // namespace corvanite::runtime::detail
