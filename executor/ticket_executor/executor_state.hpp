#pragma once
// The state of one executor: everything its event loop owns. Built once by the assembly,
// then touched only by the loop thread (the ticket table is the one part the daemon reads,
// behind its own lock).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/exchange.hpp"
#include "exchange_lib/runtime/spin.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "executor/api_module/api_module.hpp"
#include "executor/fill_ledger.hpp"
#include "executor/mkt_stream_manager/mkt_stream_manager.hpp"
#include "executor/monitor_logger.hpp"
#include "executor/order_manager.hpp"
#include "executor/risk_manager/risk_manager.hpp"
#include "executor/sent_orders.hpp"
#include "executor/rpc_ticket_receiver.hpp"
#include "executor/signal_manager/signal_manager.hpp"
#include "executor/strategy/strategy.hpp"
#include "executor/ticket_executor/order_fate.hpp"
#include "executor/ticket_executor/ticket_executor.hpp"
#include "executor/ticket_manager.hpp"
#include "executor/ticket_steps.hpp"
#include "executor/ticket_table.hpp"
#include "executor/ticket_tca.hpp"
#include "executor/trading_logger/trading_logger.hpp"
#include "executor/unsettled_fills.hpp"
#include "executor/user_stream_manager/user_stream_manager.hpp"

namespace corvanite::ticket_executor {

using primitives::Strategy;
using BalanceMap = handler::BalanceMap;

// The executor's signal sources: the registry of the latest signal per source, and the
// upkeep of the source tasks.
struct SignalSources {
    explicit SignalSources(signal_manager::SignalManager registry) : registry(std::move(registry)) {}

    signal_manager::SignalManager registry;
    std::function<bool()> any_dead;      // a source task has finished
    std::function<void()> respawn_dead;  // starts every finished source again
    std::function<void()> abort_all;     // the stop sequence
};

// What one strategy step sees of the executor for one event.
struct StrategyInputs {
    std::int64_t now_ms = 0;
    const signal_manager::SignalManager* signals = nullptr;
    const ticket_manager::PositionMap& positions;
    const ticket_manager::MarketStateMap& market;
    const ticket_manager::TicketManager& tickets;
    order_manager::OrderManager& orders;
    api_module::ApiModule& api;
    bool dry_run = false;
    primitives::Exchange exchange = primitives::Exchange::BinanceFutures;
    Strategy strategy = Strategy::MakerL2;
};

// The executor's strategy states, one per strategy kind in use (StrategyStates; tests put
// a recording table in its place).
class StrategyTable {
public:
    virtual ~StrategyTable() = default;
    virtual bool empty() const = 0;
    virtual bool contains(Strategy kind) const = 0;
    // Builds the kind's initial state unless one is held.
    virtual void ensure(Strategy kind) = 0;
    virtual void remove(Strategy kind) = 0;
    // The kind's state still has orders of its own working: it runs, and stays, without tickets.
    virtual bool has_pending_orders(Strategy) const { return false; }
    // One step of the kind's state on the triggering event.
    virtual void step(Strategy kind, StrategyInputs& inputs, const events::ExecutorEvent& event) = 0;
};

// The strategies of this system: MakerL2 and SignalTwap states.
class StrategyStates final : public StrategyTable {
public:
    StrategyStates() = default;
    // A run that replays: every state's draws start from `seed`.
    explicit StrategyStates(std::uint64_t seed) : seed_(seed) {}
    bool empty() const override { return table_.empty(); }
    bool contains(Strategy kind) const override { return table_.contains(kind); }
    void ensure(Strategy kind) override;
    void remove(Strategy kind) override { table_.erase(kind); }
    bool has_pending_orders(Strategy kind) const override {
        const strategy::StrategyState* state = table_.find(kind);
        return state != nullptr && strategy::has_pending_orders(*state);
    }
    void step(Strategy kind, StrategyInputs& inputs, const events::ExecutorEvent& event) override;

    strategy::StrategyTable& table() { return table_; }

private:
    strategy::StrategyTable table_;
    std::optional<std::uint64_t> seed_;
};

struct TicketExecutor {
    TicketExecutor(primitives::Exchange exchange, std::string entry_name, api_module::ApiModule api,
                   rpc_ticket_receiver::RpcTicketReceiver receiver, ticket_table::SharedTicketTable ticket_table,
                   events::EventSender event_tx, events::EventReceiver event_rx);
    // Out of line, as the constructor: building or dropping every part is costly to compile
    // in each unit that merely reads the record.
    ~TicketExecutor();
    TicketExecutor(const TicketExecutor&) = delete;
    TicketExecutor& operator=(const TicketExecutor&) = delete;

    primitives::Exchange exchange;
    std::string entry_name;  // the configuration entry, as ticket reports name it
    bool live = true;        // false: dry-run, orders are only simulated
    bool paused = false;
    // The product this executor trades: records of the account's other products never reach it.
    events::Product product = events::Product::Any;
    ShutdownFlag shutdown;
    events::EventSender event_tx;
    events::EventReceiver event_rx;  // handed to the loop by run
    api_module::ApiModule api;
    std::optional<mkt_stream_manager::MktStreamManager> mkt_streams;
    std::optional<user_stream_manager::UserStreamManager> user_streams;
    ticket_manager::MarketStateMap market;
    BalanceMap wallet_balances;
    BalanceMap margin_balances;
    ticket_manager::PositionMap positions;
    // A position that the last snapshot disagreed with (a ticketed one, or any against a row the
    // venue stamped no time on), and the position held then: a next snapshot that agrees with it
    // while the stream reported nothing is taken over, so that a private stream that is down does
    // not leave the strategies trading on a stale position.
    struct SnapshotMismatch {
        double snapshot = 0.0;
        primitives::Position held;
        // When the read that said so was asked, if a read said so and it names no venue time.
        std::optional<order_manager::MonoMs> asked;
        // The read-back asked before the change is taken (an unconfirmed order of ours may have
        // made it): the number of read-backs asked before it.
        std::optional<std::uint64_t> trades_asked = std::nullopt;
    };
    std::unordered_map<primitives::Symbol, SnapshotMismatch> position_mismatches;
    // The same for a balance against a snapshot row the venue stamps no time on.
    struct BalanceMismatch {
        double snapshot = 0.0;
        primitives::Balance held;
        std::int64_t first_seen_ms = 0;  // wall clock
    };
    std::unordered_map<primitives::Asset, BalanceMismatch> wallet_mismatches;
    std::unordered_map<primitives::Asset, BalanceMismatch> margin_mismatches;
    // Spot: every pair held or given a ticket in this run; the account poll reads them all, so a
    // holding follows the venue between tickets.
    std::vector<primitives::Symbol> followed_symbols;
    std::optional<double> total_equity;  // as the exchange reports it; the NAV reply prefers it
    order_manager::OrderManager orders;
    ticket_manager::TicketManager tickets;
    std::unique_ptr<StrategyTable> strategies = std::make_unique<StrategyStates>();
    std::optional<SignalSources> signals;
    ticket_tca::TicketTca tca;
    // Trades counted so far, and the read-back of fills a private-stream gap hid.
    fill_ledger::FillLedger fills{utils::now_ms()};
    // Every order sent, with its ticket, for as long as a read-back may bring its trades; and
    // the table's sent stamp when the last of them was noted.
    sent_orders::SentOrders sent;
    std::uint64_t sent_noted = 0;
    // Wall-clock ms of the last private-stream connect: the stream was complete from then until
    // it dropped, which nothing tells.
    std::optional<std::int64_t> stream_connected_ms;
    // The read-backs of fills asked of the venue: how many were handed to the adapter, how many
    // of them it has answered (every fill they listed is through the loop by then), and the
    // symbols those not answered yet cover. While one is wanted or unanswered, a position may
    // miss a trade it will bring: nothing new is placed on those symbols, and a ticket waiting
    // for an order it covers waits for its answer.
    struct ReadBacks {
        std::uint64_t asked = 0;
        std::uint64_t answered = 0;
        std::vector<primitives::Symbol> symbols;
        std::optional<order_manager::MonoMs> since;  // pending since
        std::optional<order_manager::MonoMs> warned;
        bool settle = false;  // the wanted one follows a reconnect
    };
    ReadBacks read_backs;
    // Orders whose fate the venue has not told, each in its stage (order_fate.hpp).
    std::unordered_map<std::string, OrderFate> unknown_fate;
    // Open-order lists received, and how many had come when the last was asked for.
    std::uint64_t open_order_lists = 0;
    std::optional<std::uint64_t> open_orders_asked;
    // Trades read back under a venue order id this executor never learned, on a symbol where an
    // order of ours is unconfirmed: held while the venue is asked which order that id is.
    std::vector<TradeOfUnknownId> trades_of_unknown_ids;
    // Orders ended "not known" in the last few minutes.
    std::vector<NotKnownEnd> not_known_ends;
    // Fills the position does not show yet, for the strategies' view of the position.
    unsettled_fills::UnsettledFills unsettled;
    // Pushed fills that name no order of the table yet, waiting for the answers of the orders in
    // flight; `since` on the order table's clock.
    struct HeldFill {
        primitives::Order fill;
        order_manager::MonoMs since;
    };
    std::vector<HeldFill> held_fills;
    // Tickets done while orders of theirs were still working: their status, report and TCA wait
    // until those orders are closed (canceled or filled), so every fill before then counts. A
    // symbol's tickets end in the order they closed.
    struct ClosingTicket {
        ticket_manager::ClosedTicket ticket;  // executed_position: its orders' trades so far
        std::optional<ticket_manager::CancelReason> reason;  // none: completed
        double init_position = 0.0;
        std::vector<std::string> orders;  // client order ids
        order_manager::MonoMs since;
        // The ticket that started on the symbol while this one waited: it starts from where this
        // one's trades leave the position, and the service hears of it after this one's end.
        std::optional<ticket_manager::ActivatedTicket> successor;
        // When it last warned that the venue's word on its orders is still missing.
        order_manager::MonoMs warned;
    };
    std::vector<ClosingTicket> closing;
    // Size of the fills counted into TCA, by client order id: a ticket settles once its orders'
    // filled sizes are all counted.
    std::unordered_map<std::string, double> tca_fills;
    // Orders of tickets reported before those orders were done (the wait ran out), by client
    // order id: a fill that comes later belongs to no running ticket.
    std::unordered_map<std::string, std::string> overdue_children;
    rpc_ticket_receiver::RpcTicketReceiver receiver;
    ticket_table::SharedTicketTable ticket_table;
    std::optional<trading_logger::TradingLogger> trading_logger;
    monitor_logger::MonitorLogger monitor;
    std::optional<risk_manager::RiskChecks> risk_checks;
    // Raised by the loop while it has work; the tick thread slows down while it is down.
    std::shared_ptr<runtime::HotFlag> hot = std::make_shared<runtime::HotFlag>();
    // One ready handler of the executor's runtime on the calling thread (see LoopHooks).
    std::function<bool()> poll_runtime;
    // The hot path's warm-ups, when the runtime allows them now (see LoopHooks).
    std::function<bool()> keep_warm;

    // The parts the ticket steps touch.
    handler::StepContext steps() {
        return handler::StepContext{*ticket_table, tickets,  market,  positions, wallet_balances, tca,
                                    trading_logger ? &*trading_logger : nullptr, api, monitor, receiver,
                                    followed_symbols};
    }
};

// The event loop over the record: its channel end (taken from the record) and its hooks
// bound to the handler, the order table, the tickets, the streams and the signal sources.
EventLoop bind_loop(TicketExecutor& exec);
// Runs the executor's event loop on the calling thread until it stops; see run_loop.
events::ExitReason run(TicketExecutor& exec);

}  // namespace corvanite::ticket_executor
