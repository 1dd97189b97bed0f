// The handler's frame, the strategy run, the risk passes and the small branches.
#include "executor/ticket_executor/handler.hpp"

#include <chrono>
#include <type_traits>
#include <variant>

#include "exchange_lib/log/log.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "executor/trading_logger/trading_logger.hpp"
#include "executor/ticket_executor/handler_log.hpp"
#include "pelmaris/utils/clock.hpp"

namespace corvanite::ticket_executor::handler {

namespace {

namespace ev = events::ev;
using events::RiskAction;
using events::TickLevel;

template <class T, class... Ts>
constexpr bool is_one_of = (std::is_same_v<T, Ts> || ...);

bool coarse_tick(const events::ExecutorEvent& event) {
    const auto* tick = std::get_if<ev::TimeTick>(&event);
    return tick != nullptr && events::at_least(tick->level, TickLevel::Seconds5);
}

bool has_open_ticket(const ticket_manager::TicketManager& tickets, Strategy kind) {
    for (const auto& [symbol, entry] : tickets.entries())
        if (entry.is_open() && entry.ticket.strategy == kind) return true;
    return false;
}

// Runs `pass` over the installed checks, taken out of the record meanwhile.
template <class Pass>
RiskAction with_checks(TicketExecutor& exec, Pass&& pass) {
    RiskAction action;
    if (!exec.risk_checks) return action;
    risk_manager::RiskChecks checks = std::move(*exec.risk_checks);
    exec.risk_checks.reset();
    for (risk_manager::RiskCheck& check : checks) action.merge(pass(check));
    exec.risk_checks = std::move(checks);
    return action;
}

// Once per symbol, when its first quote arrives: a symbol takes tickets only from then on, so
// this is what a caller waits for after the executor is ready. Out of line: the hot path pays
// one branch for it.
[[gnu::cold, gnu::noinline]] void log_first_quote(const TicketExecutor& exec, const primitives::Symbol& symbol) {
    log::debug(kFirstQuoteLogTarget, "first book ticker",
               {{"exchange", exec.entry_name},
                {"symbol", log::lazy([&] { return symbol.base.text() + "-" + symbol.quote.text(); })}});
}

void on_market_data(TicketExecutor& exec, const primitives::DataMsg& msg) {
    if (auto m = exec.market.find(msg.symbol); m != exec.market.end()) {
        const bool had_quote = m->second.book_ticker.has_value();
        m->second.update(msg);
        if (!had_quote && m->second.book_ticker.has_value()) [[unlikely]] log_first_quote(exec, msg.symbol);
    }
    if (const auto* trade = std::get_if<primitives::Trade>(&msg.payload)) {
        exec.tca.on_trade(msg.symbol, trade->price, trade->size);
    }
}

void on_latency_sample(std::int64_t stamp_ms, std::int64_t now_ms) {
    const std::int64_t latency = now_ms - stamp_ms;
    if (latency > kLatencyWarnMs) log::warn(kHandlerLogTarget, "event loop latency exceeded threshold", {{"latency_ms", latency}});
}

void on_signal(TicketExecutor& exec, const events::Signal& signal) {
    if (!exec.signals) return;
    exec.signals->registry.record_signal(signal.source, signal.event_ts_ns / 1'000'000);
}

}  // namespace

events::RiskAction handle_event(TicketExecutor& exec, const events::ExecutorEvent& event) {
    // Another product's order, fill, position or balance of the same account is none of this
    // executor's business: not adopted, not canceled, not counted, not shown to the risk checks.
    if (!events::in_scope(event, exec.product)) return RiskAction::none();
    const std::int64_t now_ms = utils::now_ms();
    const auto started = std::chrono::steady_clock::now();
    // Orders sent outside a strategy run are noted before anything in this frame can drop them.
    note_sent_orders(exec);

    RiskAction action = pre_event_risk(exec, event);

    std::visit(
        [&](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, ev::TimeTick>) {
                on_time_tick(exec, e.level, now_ms);
            } else if constexpr (std::is_same_v<T, ev::MarketData>) {
                on_market_data(exec, e.msg);
            } else if constexpr (std::is_same_v<T, ev::LatencySample>) {
                on_latency_sample(e.ts_ms, now_ms);
            } else if constexpr (std::is_same_v<T, ev::Shutdown>) {
                exec.shutdown.set();
            } else if constexpr (std::is_same_v<T, ev::Signal>) {
                on_signal(exec, e.signal);
            } else if constexpr (std::is_same_v<T, ev::PrivateStreamConnected>) {
                on_private_stream_connected(exec, now_ms);
            } else if constexpr (std::is_same_v<T, ev::FillReadBackDone>) {
                on_read_back_done(exec, e, now_ms);
            } else if constexpr (is_one_of<T, ev::OrderResponse, ev::PlaceOrderError, ev::CancelOrderError,
                                           ev::ModifyOrderError, ev::RestQueryError, ev::OrderUpdate, ev::OrderFill,
                                           ev::OrderLookedUp>) {
                on_order_event(exec, event, now_ms);
            } else if constexpr (is_one_of<T, ev::BalanceUpdate, ev::PositionUpdate, ev::BalanceSnapshot,
                                           ev::MarginBalanceSnapshot, ev::PositionSnapshot, ev::OpenOrdersSnapshot,
                                           ev::InstrumentInfoSnapshot, ev::FundingFeeSnapshot, ev::FeeRateSnapshot,
                                           ev::TotalEquityUpdate>) {
                on_account_event(exec, event, now_ms);
            } else if constexpr (is_one_of<T, ev::NewTicket, ev::CancelTicket, ev::TicketSnapshot,
                                           ev::TicketReceiverUnhealthy, ev::PauseStateSnapshot,
                                           ev::WsApiDisconnected>) {
                on_ticket_event(exec, event, now_ms);
            }
            // MarginInfoSnapshot reaches only the margin check; RpcRequest never comes here.
        },
        event);

    run_strategies(exec, event, now_ms);
    action.merge(post_event_risk(exec, event));

    const auto elapsed = std::chrono::steady_clock::now() - started;
    const std::int64_t elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    if (elapsed_ms > kSlowEventMs) log::warn(kHandlerLogTarget, "event processing took too long", {{"elapsed_ms", elapsed_ms}});
    return action;
}

events::RiskAction pre_event_risk(TicketExecutor& exec, const events::ExecutorEvent& event) {
    return with_checks(exec, [&](risk_manager::RiskCheck& check) {
        return std::visit(
            [&](auto& c) -> RiskAction {
                using C = std::decay_t<decltype(c)>;
                if constexpr (std::is_same_v<C, risk_manager::UnauthorizedPosition>) {
                    const auto* update = std::get_if<ev::PositionUpdate>(&event);
                    if (update == nullptr || exec.paused) return RiskAction::none();
                    return risk_manager::unauthorized_position::check_unauthorized_change(
                        c, update->symbol, update->position.size, exec.positions, exec.tickets, utils::now_ms());
                } else if constexpr (std::is_same_v<C, risk_manager::PositionOverflow>) {
                    return risk_manager::check_position_update(c, exec.market, exec.tickets, event);
                } else if constexpr (std::is_same_v<C, risk_manager::EventLoop>) {
                    return risk_manager::check_event_loop(c, exec.event_tx.len(), event, utils::now_ms());
                } else {
                    return RiskAction::none();
                }
            },
            check);
    });
}

events::RiskAction post_event_risk(TicketExecutor& exec, const events::ExecutorEvent& event) {
    return with_checks(exec, [&](risk_manager::RiskCheck& check) {
        return std::visit(
            [&](auto& c) -> RiskAction {
                using C = std::decay_t<decltype(c)>;
                if constexpr (std::is_same_v<C, risk_manager::NavLoss>) {
                    const bool due = std::holds_alternative<ev::BalanceUpdate>(event) ||
                                     std::holds_alternative<ev::PositionUpdate>(event) ||
                                     std::holds_alternative<ev::BalanceSnapshot>(event) ||
                                     std::holds_alternative<ev::PositionSnapshot>(event) || coarse_tick(event);
                    if (!due) return RiskAction::none();
                    return risk_manager::check_nav(c, exec.wallet_balances, exec.margin_balances, exec.positions,
                                                   exec.market, pelmaris::utils::now_ms());
                } else if constexpr (std::is_same_v<C, risk_manager::Exposure>) {
                    const bool due = std::holds_alternative<ev::PositionUpdate>(event) ||
                                     std::holds_alternative<ev::PositionSnapshot>(event) || coarse_tick(event);
                    if (!due) return RiskAction::none();
                    return risk_manager::check_exposure(c, exec.positions, exec.market, pelmaris::utils::now_ms());
                } else if constexpr (std::is_same_v<C, risk_manager::MarginRatio>) {
                    const auto* info = std::get_if<ev::MarginInfoSnapshot>(&event);
                    if (info == nullptr) return RiskAction::none();
                    return risk_manager::check_margin_ratio(c, info->info.ratio, pelmaris::utils::now_ms());
                } else {
                    return RiskAction::none();
                }
            },
            check);
    });
}

void run_strategies(TicketExecutor& exec, const events::ExecutorEvent& event, std::int64_t now_ms) {
    // While the venue has not said what a symbol's orders did, its placements wait (the order
    // table refuses them); re-pricing and cancels go on.
    if (!exec.strategies || exec.strategies->empty() || exec.paused) return;
    // Taken out so that the steps can use the rest of the record freely.
    std::unique_ptr<StrategyTable> table = std::move(exec.strategies);
    exec.orders.tidy_live();
    const bool dry_run = !exec.live || exec.paused;
    const signal_manager::SignalManager* signals = exec.signals ? &exec.signals->registry : nullptr;
    const ticket_manager::PositionMap& positions =
        exec.unsettled.empty() ? exec.positions
                               : exec.unsettled.view(exec.positions, exec.tickets, order_manager::clock_ms());
    for (const Strategy kind : {Strategy::MakerL2, Strategy::SignalTwap, Strategy::SignalV20}) {
        if (!table->contains(kind)) continue;
        if (!has_open_ticket(exec.tickets, kind) && !table->has_pending_orders(kind)) continue;
        StrategyInputs inputs{now_ms,    signals,  positions, exec.market,   exec.tickets,
                              exec.orders, exec.api, dry_run,   exec.exchange, kind};
        table->step(kind, inputs, event);
    }
    for (const Strategy kind : {Strategy::MakerL2, Strategy::SignalTwap, Strategy::SignalV20}) {
        if (table->contains(kind) && !has_open_ticket(exec.tickets, kind) && !table->has_pending_orders(kind))
            table->remove(kind);
    }
    exec.strategies = std::move(table);
    note_sent_orders(exec);
}

void finish_tca(TicketExecutor& exec, const ticket_tca::TicketTcaResult& result, std::int64_t now_ms) {
    if (!exec.trading_logger) return;
    exec.trading_logger->log_tca(now_ms, result);
    log_ticket_tca(*exec.ticket_table, exec.receiver, *exec.trading_logger, result);
}

std::vector<primitives::Instrument> market_instruments(const ticket_manager::MarketStateMap& market) {
    std::vector<primitives::Instrument> out;
    out.reserve(market.size());
    for (const auto& [symbol, state] : market) out.push_back(state.instrument_info.instrument);
    return out;
}

}  // namespace corvanite::ticket_executor::handler

namespace corvanite::ticket_executor {

void StrategyStates::ensure(Strategy kind) {
    if (auto made = strategy::new_strategy_state(table_, kind, seed_); !made) {
        log::error(handler::kHandlerLogTarget, "strategy state not created",
                   {{"strategy", std::string(primitives::strategy_name(kind))}, {"error", made.error()}});
    }
}

void StrategyStates::step(Strategy kind, StrategyInputs& in, const events::ExecutorEvent& event) {
    strategy::StrategyState* state = table_.find(kind);
    if (state == nullptr) return;
    order_manager::OrderContext orders(in.orders, in.api, in.dry_run);
    strategy::StrategyContext ctx{in.now_ms, in.signals, in.positions, in.market, in.tickets.entries(),
                                  orders,    in.exchange, kind};
    std::visit(
        [&](auto& s) {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, strategy::maker_l2::MakerL2>) {
                s.execute_for_symbol(ctx, event);
            } else {
                s.on_event(ctx, event);
            }
        },
        *state);
}

}  // namespace corvanite::ticket_executor
