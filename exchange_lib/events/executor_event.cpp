#include "exchange_lib/events/executor_event.hpp"

#include <boost/json/value.hpp>

#include "exchange_lib/json_text/json_text.hpp"

namespace corvanite::runtime::detail {
template struct ChannelState<events::ExecutorEvent>;
}  // namespace corvanite::runtime::detail

namespace corvanite::events {

std::pair<EventSender, EventReceiver> event_channel() { return runtime::unbounded_channel<ExecutorEvent>(); }

using primitives::DebugRecord;
using primitives::debug_append;

std::string_view tick_level_name(TickLevel l) {
    constexpr std::string_view names[] = {"Ms10",      "Ms100",  "Second",   "Seconds5",  "Seconds10", "Seconds30",
                                          "Minute",    "Minutes5", "Minutes10", "Minutes30", "Hour"};
    const auto i = static_cast<std::size_t>(l);
    return i < std::size(names) ? names[i] : "Ms10";
}

TickLevel tick_level_at_us(std::int64_t t_us) {
    struct Grid {
        std::int64_t us;
        TickLevel level;
    };
    static constexpr Grid grids[] = {
        {3'600'000'000, TickLevel::Hour},    {1'800'000'000, TickLevel::Minutes30},
        {600'000'000, TickLevel::Minutes10}, {300'000'000, TickLevel::Minutes5},
        {60'000'000, TickLevel::Minute},     {30'000'000, TickLevel::Seconds30},
        {10'000'000, TickLevel::Seconds10},  {5'000'000, TickLevel::Seconds5},
        {1'000'000, TickLevel::Second},      {100'000, TickLevel::Ms100},
    };
    for (const auto& g : grids) {
        if (t_us % g.us == 0) return g.level;
    }
    return TickLevel::Ms10;
}

// ---- requests --------------------------------------------------------------------------

JsonPtr make_json(boost::json::value v) { return std::make_shared<const boost::json::value>(std::move(v)); }

bool reply_ok(RpcReplySender& tx, boost::json::value result) {
    // Named: a temporary here makes g++ 12 warn, falsely, of an unset error text.
    RpcReply reply(make_json(std::move(result)));
    return tx.send(std::move(reply));
}

bool reply_error(RpcReplySender& tx, std::string text) {
    return tx.send(RpcReply(tl::unexpect, std::move(text)));
}

std::string_view rpc_request_name(const RpcRequest& r) {
    constexpr std::string_view names[] = {"TicketPlace",  "TicketQuery", "TicketCancel", "TicketCancelAll",
                                          "Status",       "PositionList", "Nav",         "Shutdown"};
    return names[r.index()];
}

RpcReplySender& rpc_reply(RpcRequest& r) {
    return std::visit([](auto& v) -> RpcReplySender& { return v.reply; }, r);
}

void rpc::debug_append(std::string& out, const RpcRequest& r) {
    out += "RpcRequest::";
    out += rpc_request_name(r);
    std::visit(
        [&out](const auto& v) {
            if constexpr (requires { v.params; }) {
                out += '(';
                if (v.params) {
                    json_text::append_compact(out, *v.params);
                } else {
                    out += "null";
                }
                out += ')';
            }
        },
        r);
}

// ---- events ----------------------------------------------------------------------------

namespace {

template <class Map>
void append_map(std::string& out, const Map& m) {
    out += '{';
    bool first = true;
    for (const auto& [k, v] : m) {
        if (!first) out += ", ";
        first = false;
        debug_append(out, k);
        out += ": ";
        debug_append(out, v);
    }
    out += '}';
}

void append_order(std::string& out, std::string_view name, const OrderPtr& o) {
    out += name;
    out += '(';
    if (o) {
        debug_append(out, *o);
    } else {
        out += "None";
    }
    out += ')';
}

template <class E>
void append_error_event(std::string& out, std::string_view name, const E& e) {
    DebugRecord(out, name).field("client_order_id", e.client_order_id).field("error", e.error);
}

constexpr std::string_view kEventNames[] = {
    "TimeTick",           "LatencySample",      "Shutdown",           "MarketData",
    "OrderResponse",      "PlaceOrderError",    "CancelOrderError",   "ModifyOrderError",
    "WsApiDisconnected",  "RestQueryError",     "BalanceUpdate",      "PositionUpdate",
    "OrderUpdate",        "OrderFill",          "BalanceSnapshot",    "MarginBalanceSnapshot",
    "PositionSnapshot",   "OpenOrdersSnapshot", "InstrumentInfoSnapshot", "FundingFeeSnapshot",
    "MarginInfoSnapshot", "FeeRateSnapshot",    "TotalEquityUpdate",  "NewTicket",
    "CancelTicket",       "TicketSnapshot",     "TicketReceiverUnhealthy", "Signal",
    "PauseStateSnapshot", "RpcRequest",         "PrivateStreamConnected", "FillReadBackDone",
    "OrderLookedUp",
};
static_assert(std::size(kEventNames) == kExecutorEventCount);

struct EventText {
    std::string& out;
    std::string_view name;

    void operator()(const ev::TimeTick& e) const { primitives::debug_append_tuple(out, name, e.level); }
    void operator()(const ev::LatencySample& e) const { primitives::debug_append_tuple(out, name, e.ts_ms); }
    void operator()(const ev::Shutdown&) const { out += name; }
    void operator()(const ev::MarketData& e) const { primitives::debug_append_tuple(out, name, e.msg); }
    void operator()(const ev::OrderResponse& e) const { append_order(out, name, e.order); }
    void operator()(const ev::PlaceOrderError& e) const { append_error_event(out, name, e); }
    void operator()(const ev::CancelOrderError& e) const { append_error_event(out, name, e); }
    void operator()(const ev::ModifyOrderError& e) const { append_error_event(out, name, e); }
    void operator()(const ev::WsApiDisconnected& e) const {
        DebugRecord(out, name)
            .field("conn_idx", static_cast<unsigned long long>(e.conn_idx))
            .field("generation", static_cast<unsigned long long>(e.generation));
    }
    void operator()(const ev::RestQueryError& e) const {
        DebugRecord(out, name).field("operation", e.operation).field("error", e.error);
    }
    void operator()(const ev::BalanceUpdate& e) const {
        DebugRecord(out, name).field("asset", e.asset).field("balance", e.balance);
    }
    void operator()(const ev::PositionUpdate& e) const {
        DebugRecord(out, name).field("symbol", e.symbol).field("position", e.position);
    }
    void operator()(const ev::OrderUpdate& e) const { append_order(out, name, e.order); }
    void operator()(const ev::OrderFill& e) const { append_order(out, name, e.order); }
    void operator()(const ev::BalanceSnapshot& e) const { tuple_map(e.balances); }
    void operator()(const ev::MarginBalanceSnapshot& e) const { tuple_map(e.balances); }
    void operator()(const ev::PositionSnapshot& e) const { tuple_map(e.positions); }
    void operator()(const ev::OpenOrdersSnapshot& e) const { primitives::debug_append_tuple(out, name, e.orders); }
    void operator()(const ev::InstrumentInfoSnapshot& e) const { tuple_map(e.instruments); }
    void operator()(const ev::FundingFeeSnapshot& e) const { primitives::debug_append_tuple(out, name, e.fees); }
    void operator()(const ev::MarginInfoSnapshot& e) const { primitives::debug_append_tuple(out, name, e.info); }
    void operator()(const ev::FeeRateSnapshot& e) const { primitives::debug_append_tuple(out, name, e.rate); }
    void operator()(const ev::TotalEquityUpdate& e) const { primitives::debug_append_tuple(out, name, e.equity_usd); }
    void operator()(const ev::NewTicket& e) const { primitives::debug_append_tuple(out, name, e.ticket); }
    void operator()(const ev::CancelTicket& e) const {
        DebugRecord(out, name).field("ticket_id", e.ticket_id).field("symbol", e.symbol);
    }
    void operator()(const ev::TicketSnapshot& e) const { primitives::debug_append_tuple(out, name, e.tickets); }
    void operator()(const ev::TicketReceiverUnhealthy& e) const {
        DebugRecord(out, name).field("spawn_ts_ms", e.spawn_ts_ms);
    }
    void operator()(const ev::Signal& e) const { primitives::debug_append_tuple(out, name, e.signal); }
    void operator()(const ev::PauseStateSnapshot& e) const { DebugRecord(out, name).field("paused", e.paused); }
    void operator()(const ev::RpcRequest& e) const { primitives::debug_append_tuple(out, name, e.request); }
    void operator()(const ev::PrivateStreamConnected&) const { out += name; }
    void operator()(const ev::FillReadBackDone& e) const {
        DebugRecord(out, name).field("asks", static_cast<unsigned long long>(e.asks));
    }
    void operator()(const ev::OrderLookedUp& e) const {
        DebugRecord r(out, name);
        r.field("client_order_id", e.client_order_id).field("symbol", e.symbol);
        if (e.order) r.field("order", *e.order);
    }

    template <class Map>
    void tuple_map(const Map& m) const {
        out += name;
        out += '(';
        append_map(out, m);
        out += ')';
    }
};

}  // namespace

std::string_view event_name(const ExecutorEvent& e) { return kEventNames[e.index()]; }

Product product_of(const ExecutorEvent& e) {
    if (const auto* o = std::get_if<ev::OrderUpdate>(&e)) return o->product;
    if (const auto* f = std::get_if<ev::OrderFill>(&e)) return f->product;
    if (const auto* p = std::get_if<ev::PositionUpdate>(&e)) return p->product;
    if (const auto* b = std::get_if<ev::BalanceUpdate>(&e)) return b->product;
    return Product::Any;
}

void keep_own_positions(PositionMap& positions, Product own) {
    std::erase_if(positions, [own](const auto& kv) { return !admits(own, kv.second.product); });
}

void ev::debug_append(std::string& out, const ExecutorEvent& e) { std::visit(EventText{out, event_name(e)}, e); }

ExecutorEvent to_executor_event(const TimerEvent& t) {
    switch (t.kind) {
        case TimerEvent::Clock: return ev::LatencySample{t.ts_ms};
        case TimerEvent::Tick: return ev::TimeTick{t.level};
        case TimerEvent::Interrupt: break;
    }
    return ev::Shutdown{};
}

// ---- verdicts --------------------------------------------------------------------------

std::string_view risk_action_name(RiskAction::Kind k) {
    switch (k) {
        case RiskAction::None: return "None";
        case RiskAction::Alert: return "Alert";
        case RiskAction::Pause: return "Pause";
        case RiskAction::Restart: return "Restart";
        case RiskAction::EmergencyShutdown: return "EmergencyShutdown";
    }
    return "None";
}

void debug_append(std::string& out, const RiskAction& a) {
    if (a.kind == RiskAction::None) {
        out += "None";
        return;
    }
    primitives::debug_append_tuple(out, risk_action_name(a.kind), a.msg);
}

std::string_view exit_reason_name(ExitReason r) {
    switch (r) {
        case ExitReason::Shutdown: return "Shutdown";
        case ExitReason::Restart: return "Restart";
        case ExitReason::Emergency: return "Emergency";
    }
    return "Shutdown";
}

}  // namespace corvanite::events
