// The daemon's requests: place and cancel tickets, list positions, value the account, stop.
// Every answer is a JSON object sent once; an answer nobody waits for any more is dropped.
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/log/log.hpp"
#include "exchange_lib/primitives/exchange/registry.hpp"
#include "exchange_lib/primitives/valuation.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "executor/rpc_ticket_receiver.hpp"
#include "executor/ticket_executor/handler.hpp"
#include "executor/trading_logger/ticket_reporter.hpp"
#include "executor/ticket_executor/handler_log.hpp"

namespace corvanite::ticket_executor::handler {

namespace {

namespace rpc = events::rpc;
namespace reports = trading_logger::ticket_reporter;
using ticket_manager::CancelReason;
using ticket_manager::ClosedTicket;

boost::json::value number(double d) {
    if (!std::isfinite(d)) return nullptr;
    return d;
}

const boost::json::value* param(const events::JsonPtr& params, std::string_view key) {
    if (!params) return nullptr;
    const auto* obj = params->if_object();
    return obj == nullptr ? nullptr : obj->if_contains(key);
}

std::optional<std::string> string_param(const events::JsonPtr& params, std::string_view key) {
    const auto* v = param(params, key);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return std::string(v->get_string());
}

double number_param(const events::JsonPtr& params, std::string_view key) {
    const auto* v = param(params, key);
    if (v == nullptr) return 0.0;
    if (v->is_double()) return v->get_double();
    if (v->is_int64()) return static_cast<double>(v->get_int64());
    if (v->is_uint64()) return static_cast<double>(v->get_uint64());
    return 0.0;
}

// Whole milliseconds only: a float, or an unsigned value beyond the signed range, counts
// as absent.
std::int64_t time_constraint_param(const events::JsonPtr& params) {
    const auto* v = param(params, "time_constraint_ms");
    if (v != nullptr && v->is_int64()) return v->get_int64();
    if (v != nullptr && v->is_uint64() &&
        v->get_uint64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(v->get_uint64());
    }
    return kDefaultTimeConstraintMs;
}

void reply(events::RpcReplySender& tx, boost::json::object result) {
    (void)events::reply_ok(tx, boost::json::value(std::move(result)));
}

void ensure_strategy_state(TicketExecutor& exec, Strategy kind) {
    if (!exec.strategies) return;
    exec.strategies->ensure(kind);
}

// A placement that will not trade: record and report say CANCEL with `reason`, or what the daemon
// wrote when a cancel counted it first. The report goes after the placement's new-ticket report.
void decline_placement(TicketExecutor& exec, const std::string& ticket_id, CancelReason reason) {
    const std::string_view text = ticket_manager::cancel_reason_text(reason);
    if (const auto kept = publish_ticket_cancel(*exec.ticket_table, ticket_id, text, 0.0))
        reports::spawn_report_cancel(exec.receiver, ticket_id, kept->cancel_reason, 0.0);
    else
        reports::spawn_report_cancel(exec.receiver, ticket_id, reason, 0.0);
}

// The most lots an order states exactly: every whole number up to 2^53 is a double.
constexpr double kMaxLots = 9007199254740992.0;

std::string number_text(double d) {
    char buf[32];
    const auto end = std::to_chars(buf, buf + sizeof buf, d).ptr;
    return std::string(buf, end);
}

// Why no order could ever work the target off: its size, lot count or value beyond what a
// double states exactly; nothing when an order could.
std::optional<std::string> beyond_any_order(const TicketExecutor& exec, const primitives::Symbol& symbol,
                                            double target) {
    const auto m = exec.market.find(symbol);
    if (m == exec.market.end()) return std::nullopt;
    const auto held = exec.positions.find(symbol);
    const double size = std::abs(target - (held == exec.positions.end() ? 0.0 : held->second.size));
    const auto& info = m->second.instrument_info;
    const std::optional<double> mid = ticket_manager::mid_price(m->second);
    const std::string what = "target_position " + number_text(target) + " is beyond any order: ";
    if (!std::isfinite(size)) return what + "its distance from the position is not a finite number";
    if (mid && !std::isfinite(size * *mid * info.contract_value)) return what + "its value is not a finite number";
    if (info.lot_size > 0.0 && !(size / info.lot_size <= kMaxLots)) {
        const double lots = size / info.lot_size;
        if (!std::isfinite(lots)) return what + "its count of lots is not a finite number";
        return what + number_text(lots) + " lots of " + number_text(info.lot_size) +
               " to trade, more than an order states exactly (2^53)";
    }
    return std::nullopt;
}

// A canceled ticket's resting orders go with it: left to the strategy's sweep of old orders,
// they could still fill for up to a minute after the trader asked to stop.
void cancel_closed_ticket(TicketExecutor& exec, ClosedTicket closed, std::int64_t now_ms) {
    handler::close_ticket(exec, std::move(closed), CancelReason::External, now_ms);
}

void place_ticket(TicketExecutor& exec, rpc::TicketPlace& request, std::int64_t now_ms) {
    const std::string ticket_id = string_param(request.params, "ticket_id").value_or("");
    const std::string symbol_text = string_param(request.params, "symbol").value_or("");
    const double target_position = number_param(request.params, "target_position");
    const std::int64_t time_constraint_ms = time_constraint_param(request.params);
    const std::string strategy_text = string_param(request.params, "strategy").value_or("maker");
    const Strategy strategy = primitives::strategy_from_text(strategy_text).value_or(Strategy::MakerL2);

    const std::optional<primitives::Symbol> symbol = registry::symbol_from_native(symbol_text, exec.exchange);
    // Every placement is reported as new, also one declined below; before the ticket's later reports.
    reports::spawn_report_new(exec.receiver, ticket_id, exec.entry_name, symbol_text, strategy_text, target_position,
                              time_constraint_ms, utils::now_ms());

    // A target no order could state is refused, naming the field, as the daemon refuses one
    // that is not a number: the daemon answers the caller with invalid params.
    if (const auto beyond = symbol ? beyond_any_order(exec, *symbol, target_position) : std::nullopt) {
        log::warn(kHandlerLogTarget, "rpc: ticket declined",
                  {{"ticket_id", ticket_id}, {"reason", "Rejected"}, {"why", "target beyond any order"}});
        decline_placement(exec, ticket_id, CancelReason::Rejected);
        reply(request.reply, {{"ticket_id", ticket_id},
                              {"status", "CANCEL"},
                              {"cancel_reason", "rejected"},
                              {"invalid_params", *beyond}});
        return;
    }
    // The daemon has already told its caller the placement failed: it must never trade.
    if (!symbol || !exec.market.contains(*symbol) || request.reply.is_closed()) {
        decline_placement(exec, ticket_id, CancelReason::Rejected);
        reply(request.reply, {{"ticket_id", ticket_id}, {"status", "CANCEL"}, {"cancel_reason", "rejected"}});
        return;
    }

    primitives::IncomingTicket ticket{ticket_id, *symbol, strategy, target_position, time_constraint_ms,
                                      utils::now_ms()};
    seed_spot_holdings(exec, {*symbol}, now_ms);
    auto ctx = exec.steps();
    auto outcome = exec.tickets.add_ticket(std::move(ticket), exec.positions, exec.market);
    if (auto* declined = std::get_if<ticket_manager::Declined>(&outcome)) {
        const std::string_view reason = ticket_manager::cancel_reason_name(declined->reason);
        // "Rejected" alone does not tell a trader to try again once the market stream has quoted.
        if (const auto m = exec.market.find(*symbol); m != exec.market.end() && !m->second.book_ticker)
            log::warn(kHandlerLogTarget, "rpc: ticket declined",
                      {{"ticket_id", declined->ticket_id}, {"reason", reason}, {"why", "no quote yet"}});
        else
            log::warn(kHandlerLogTarget, "rpc: ticket declined", {{"ticket_id", declined->ticket_id}, {"reason", reason}});
        decline_placement(exec, ticket_id, declined->reason);
        reply(request.reply, {{"ticket_id", ticket_id}, {"status", "CANCEL"}});
        return;
    }
    boost::json::object taken{{"ticket_id", ticket_id}, {"status", "NEW"}};
    if (auto* s = std::get_if<ticket_manager::add::Supersede>(&outcome)) {
        // The daemon marks the replaced ticket by this, never by guessing from its records: a
        // ticket that ended and still waits for its orders is replaced by nothing.
        taken["superseded_ticket_id"] = s->old.ticket_id;
        supersede_replacing_orders(exec, ctx, std::move(s->ticket), std::move(s->old), now_ms);
    } else {
        start_ticket(exec, ctx, std::move(std::get<ticket_manager::add::Activate>(outcome).ticket), now_ms);
    }
    ensure_strategy_state(exec, strategy);
    // The daemon ended the record while the placement was on its way, and the cancel that counted
    // it comes next: the ticket stops here, before it places anything.
    if (ticket_ended(*exec.ticket_table, ticket_id)) {
        if (auto closed = exec.tickets.cancel_ticket(ticket_id, *symbol, now_ms))
            cancel_closed_ticket(exec, std::move(*closed), now_ms);
    }
    reply(request.reply, std::move(taken));
}

std::uint64_t cancel_all_tickets(TicketExecutor& exec, std::int64_t now_ms) {
    std::vector<primitives::Symbol> symbols;
    symbols.reserve(exec.tickets.entries().size());
    for (const auto& [symbol, entry] : exec.tickets.entries()) symbols.push_back(symbol);
    std::uint64_t n = 0;
    for (const auto& symbol : symbols) {
        if (auto closed = exec.tickets.cancel_symbol(symbol, now_ms)) {
            cancel_closed_ticket(exec, std::move(*closed), now_ms);
            ++n;
        }
    }
    return n;
}

std::uint64_t cancel_tickets(TicketExecutor& exec, const events::JsonPtr& params, std::int64_t now_ms) {
    const std::optional<std::string> ticket_id = string_param(params, "ticket_id");
    const std::optional<std::string> symbol_text = string_param(params, "symbol");
    std::optional<ClosedTicket> closed;
    if (ticket_id) {
        const auto* entry = exec.tickets.find_open_by_id(*ticket_id);
        if (entry == nullptr) return 0;
        const primitives::Symbol symbol = entry->ticket.symbol;
        closed = exec.tickets.cancel_ticket(*ticket_id, symbol, now_ms);
    } else if (symbol_text) {
        const auto symbol = registry::symbol_from_native(*symbol_text, exec.exchange);
        if (!symbol) return 0;
        closed = exec.tickets.cancel_symbol(*symbol, now_ms);
    } else {
        return cancel_all_tickets(exec, now_ms);
    }
    if (!closed) return 0;
    cancel_closed_ticket(exec, std::move(*closed), now_ms);
    return 1;
}

double balances_usd(const BalanceMap& balances, const ticket_manager::MarketStateMap& market,
                    std::string_view context) {
    double sum = 0.0;
    for (const auto& [asset, balance] : balances) {
        if (auto price = executor::utils::asset_usd_price(asset, market)) {
            sum += balance.amount * *price;
        } else {
            executor::utils::log_no_usd_route(asset, context, balance.amount);
        }
    }
    return sum;
}

boost::json::object nav_reply(const TicketExecutor& exec) {
    double nav = 0.0, wallet = 0.0, margin = 0.0, pnl = 0.0;
    if (exec.total_equity) {
        nav = wallet = *exec.total_equity;
    } else {
        wallet = balances_usd(exec.wallet_balances, exec.market, "wallet");
        margin = balances_usd(exec.margin_balances, exec.market, "margin");
        pnl = unrealized_pnl(exec.positions, exec.market);
        nav = wallet + margin + pnl;
    }
    return {{"nav", number(nav)},
            {"wallet_balance", number(wallet)},
            {"margin_value", number(margin)},
            {"unrealized_pnl", number(pnl)}};
}

}  // namespace


double unrealized_pnl(const ticket_manager::PositionMap& positions, const ticket_manager::MarketStateMap& market) {
    double sum = 0.0;
    for (const auto& [symbol, p] : positions) {
        auto m = market.find(symbol);
        if (m == market.end() || m->second.instrument_info.instrument.kind == primitives::InstrumentKind::Spot) continue;
        const std::optional<double> mid = ticket_manager::mid_price(m->second);
        if (!mid) continue;
        const std::optional<double> usd = executor::utils::asset_usd_price(symbol.quote, market);
        if (!usd) continue;
        sum += *usd * p.size * (*mid - p.entry_price) * m->second.instrument_info.contract_value;
    }
    return sum;
}

boost::json::object position_entry(const TicketExecutor& exec, const primitives::Symbol& symbol,
                                   const primitives::Position& position) {
    auto m = exec.market.find(symbol);
    std::string native = m == exec.market.end()
                             ? symbol.concat()
                             : registry::symbol_to_native(symbol, m->second.instrument_info.instrument.kind,
                                                          exec.exchange);
    return {{"symbol", std::move(native)},
            {"size", number(position.size)},
            {"entry_price", number(position.entry_price)},
            {"update_ts_ms", position.update_ts_ms}};
}

void handle_rpc_request(TicketExecutor& exec, events::RpcRequest request, std::int64_t now_ms) {
    std::visit(
        [&](auto& r) {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, rpc::TicketPlace>) {
                place_ticket(exec, r, now_ms);
            } else if constexpr (std::is_same_v<R, rpc::TicketCancel>) {
                const std::uint64_t n = cancel_tickets(exec, r.params, now_ms);
                reply(r.reply, {{"ok", true}, {"canceled", n}});
            } else if constexpr (std::is_same_v<R, rpc::TicketCancelAll>) {
                const std::uint64_t n = cancel_all_tickets(exec, now_ms);
                reply(r.reply, {{"ok", true}, {"canceled", n}});
            } else if constexpr (std::is_same_v<R, rpc::PositionList>) {
                boost::json::array list;
                list.reserve(exec.positions.size());
                for (const auto& [symbol, position] : exec.positions) list.push_back(position_entry(exec, symbol, position));
                reply(r.reply, {{"positions", std::move(list)}});
            } else if constexpr (std::is_same_v<R, rpc::Nav>) {
                reply(r.reply, nav_reply(exec));
            } else if constexpr (std::is_same_v<R, rpc::Shutdown>) {
                exec.shutdown.set();
                reply(r.reply, {{"ok", true}});
            }
            // TicketQuery and Status are the daemon's own: dropping the request closes its channel.
        },
        request);
}

}  // namespace corvanite::ticket_executor::handler
