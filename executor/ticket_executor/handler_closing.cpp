// Tickets that end while orders of theirs still work: a ticket that completes on its position
// (the rest below the venue's minimum), is canceled or is replaced by a newer one may have a
// child resting half filled, or one whose last trade is still on its way. The children are
// canceled, and the ticket's executed size, report and TCA wait until every child is closed and
// every fill it made is counted, so that a fill that comes later is still the ticket's own; a
// newer ticket on the symbol meanwhile counts only its own orders' fills.
#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "exchange_lib/log/log.hpp"
#include "exchange_lib/utils/round.hpp"
#include "executor/lots.hpp"
#include "executor/ticket_executor/handler.hpp"
#include "executor/ticket_executor/handler_log.hpp"

namespace corvanite::ticket_executor::handler {

namespace {

using order_manager::OrderState;
using primitives::OrderStatus;

bool venue_closed(const primitives::Order& o) {
    const auto k = o.status.kind();
    return k == OrderStatus::Filled || k == OrderStatus::Canceled || k == OrderStatus::Expired;
}

// The order is closed and TCA holds every fill it made. An order closed on the venue's "no such
// order" answer to a cancel may have filled instead: it is done only once the venue says so.
bool child_done(const TicketExecutor& exec, const std::string& coid) {
    const order_manager::TrackedOrder* t = exec.orders.find(coid);
    if (t == nullptr) return true;
    if (t->live()) return false;
    if (!exec.live || t->state == OrderState::Error) return true;
    if (!t->exchange_order || !venue_closed(*t->exchange_order)) return t->state != OrderState::Canceled;
    const auto counted = exec.tca_fills.find(coid);
    const double in_tca = counted == exec.tca_fills.end() ? 0.0 : counted->second;
    return t->exchange_order->filled_size <= in_tca + order_manager::kPriceSizeEps;
}

// Held by a ticket still waiting, or by one reported already.
bool owned_by_closing(const TicketExecutor& exec, const std::string& coid) {
    if (exec.overdue_children.contains(coid)) return true;
    return std::any_of(exec.closing.begin(), exec.closing.end(), [&](const TicketExecutor::ClosingTicket& c) {
        return std::find(c.orders.begin(), c.orders.end(), coid) != c.orders.end();
    });
}

// The symbol's orders a ticket ending now must wait for: the live ones, and those closed lately
// whose fills are not all counted yet, unless a ticket still waiting holds them.
std::vector<std::string> children_to_wait_for(const TicketExecutor& exec, const primitives::Symbol& symbol) {
    const order_manager::MonoMs mono = order_manager::clock_ms();
    std::vector<std::string> out;
    for (const auto& [coid, t] : exec.orders.orders()) {
        if (t.request.symbol != symbol) continue;
        if (!t.live() && (!t.closed_ts_ms || mono - *t.closed_ts_ms >= kClosingWaitMs)) continue;
        if (child_done(exec, coid) || owned_by_closing(exec, coid)) continue;
        out.push_back(coid);
    }
    return out;
}

TicketExecutor::ClosingTicket* closing_of_order(TicketExecutor& exec, const std::string& coid) {
    for (auto& c : exec.closing)
        if (std::find(c.orders.begin(), c.orders.end(), coid) != c.orders.end()) return &c;
    return nullptr;
}

// The symbol's running ticket, when it is not `finished_id`, starts from `init`.
// A size the ticket's record and report show: to the symbol's lot, never a binary remainder.
double shown_executed(const TicketExecutor& exec, const primitives::Symbol& symbol, double size) {
    const auto m = exec.market.find(symbol);
    return lots::shown_size(size, m == exec.market.end() ? 0.0 : m->second.instrument_info.lot_size);
}

void restart_next(TicketExecutor& exec, const primitives::Symbol& symbol, std::string_view finished_id, double init) {
    const ticket_manager::ManagedTicket* next = exec.tickets.find(symbol);
    if (next == nullptr || !next->is_open() || next->ticket.ticket_id == finished_id) return;
    if (std::abs(init - next->init_position) < 1e-12) return;
    const std::string id = next->ticket.ticket_id;
    const double target = next->ticket.target_position;
    log::info(kHandlerLogTarget, "ticket starts from the fills of the ticket it followed",
              {{"ticket_id", id}, {"init_position", init}, {"was", next->init_position}});
    exec.tickets.restart_from(symbol, id, init);
    exec.tca.restart_from(id, symbol, target, init);
    publish_ticket_init(*exec.ticket_table, id, init);
    // What it has executed is measured from there too.
    const auto held = exec.positions.find(symbol);
    const double position = held == exec.positions.end() ? 0.0 : held->second.size;
    publish_ticket_status(*exec.ticket_table, id, "OPEN",
                          shown_executed(exec, symbol, ticket_manager::executed_position(position, init)));
}

// The ticket that started on the symbol after this one ended starts from where this one's fills
// leave the position; while an older ticket on the symbol still waits, that one settles it last.
void hand_over(TicketExecutor& exec, const TicketExecutor::ClosingTicket& c) {
    for (const auto& other : exec.closing)
        if (other.ticket.symbol == c.ticket.symbol) return;
    restart_next(exec, c.ticket.symbol, c.ticket.ticket_id,
                 utils::round_1e8(c.init_position + c.ticket.executed_position));
}

// A fill of an order whose ticket was reported before the order was done: no running ticket's,
// so no running ticket's TCA counts it.
bool overdue_fill(TicketExecutor& exec, const primitives::Order& fill) {
    const auto it = exec.overdue_children.find(fill.client_order_id);
    if (it == exec.overdue_children.end()) return false;
    log::warn(kHandlerLogTarget, "fill of a finished ticket's order, after its report",
              {{"ticket_id", it->second}, {"client_order_id", fill.client_order_id}, {"size", fill.last_executed_size}});
    return true;
}

void report(TicketExecutor& exec, TicketExecutor::ClosingTicket& c, std::int64_t now_ms) {
    c.ticket.executed_position =
        shown_executed(exec, c.ticket.symbol, executed_now(exec, c.ticket.symbol, c.init_position) - c.others);
    for (const std::string& coid : c.orders)
        if (!child_done(exec, coid)) exec.overdue_children.insert_or_assign(coid, c.ticket.ticket_id);
    hand_over(exec, c);
    auto ctx = exec.steps();
    if (c.reason) {
        cancel_ticket(ctx, std::move(c.ticket), *c.reason, now_ms);
    } else {
        complete_ticket(ctx, std::move(c.ticket), now_ms);
    }
}

template <class Due>
void finish_if(TicketExecutor& exec, std::int64_t now_ms, Due&& due) {
    if (exec.closing.empty()) return;
    // Taken out first: a report may start work that closes more tickets.
    std::vector<TicketExecutor::ClosingTicket> waiting = std::move(exec.closing);
    exec.closing.clear();
    std::vector<TicketExecutor::ClosingTicket> done;
    for (auto& c : waiting) {
        if (due(c)) {
            done.push_back(std::move(c));
        } else {
            exec.closing.push_back(std::move(c));
        }
    }
    for (auto& c : done) report(exec, c, now_ms);
}

// What is kept of orders the table no longer holds is dropped now and then.
void forget_gone_orders(TicketExecutor& exec) {
    const auto gone = [&](const auto& kv) { return exec.orders.find(kv.first) == nullptr; };
    if (exec.tca_fills.size() > 2 * exec.orders.size() + 64) std::erase_if(exec.tca_fills, gone);
    if (exec.overdue_children.size() > 64) std::erase_if(exec.overdue_children, gone);
}

}  // namespace

double executed_now(TicketExecutor& exec, const primitives::Symbol& symbol, double init_position) {
    auto held = exec.positions.find(symbol);
    const double position = held == exec.positions.end() ? 0.0 : held->second.size;
    const double unseen = exec.unsettled.unseen(symbol, exec.api.is_spot(), order_manager::clock_ms());
    return utils::round_1e8(position + unseen - init_position);
}

void fill_tca(TicketExecutor& exec, const primitives::Order& fill, std::int64_t now_ms) {
    if (!(fill.last_executed_size > 0.0)) return;
    if (!fill.client_order_id.empty()) {
        double& counted = exec.tca_fills[fill.client_order_id];
        counted = utils::round_1e8(counted + fill.last_executed_size);
    }
    TicketExecutor::ClosingTicket* owner = closing_of_order(exec, fill.client_order_id);
    const double moved = holding_move(exec, fill);
    // The tickets still waiting on the symbol see the position move by a fill that is not theirs.
    for (auto& c : exec.closing)
        if (&c != owner && c.ticket.symbol == fill.symbol) c.others = utils::round_1e8(c.others + moved);
    std::optional<ticket_tca::TicketTcaResult> result;
    if (owner != nullptr) {
        result = exec.tca.on_fill(fill, exec.market, owner->ticket.ticket_id);
    } else if (!overdue_fill(exec, fill)) {
        result = exec.tca.on_fill(fill, exec.market);
    }
    if (result) finish_tca(exec, *result, now_ms);
}

void close_ticket(TicketExecutor& exec, ClosedTicket closed, std::optional<CancelReason> reason, std::int64_t now_ms) {
    const primitives::Symbol symbol = closed.symbol;
    const ticket_manager::ManagedTicket* entry = exec.tickets.find(symbol);
    TicketExecutor::ClosingTicket c{std::move(closed), reason, 0.0, {}, order_manager::clock_ms(), 0.0};
    if (entry != nullptr && entry->ticket.ticket_id == c.ticket.ticket_id) {
        c.init_position = entry->init_position;
    } else {
        // Not the manager's entry: the position change it was closed with stands.
        auto held = exec.positions.find(symbol);
        c.init_position = (held == exec.positions.end() ? 0.0 : held->second.size) - c.ticket.executed_position;
    }
    // A done ticket leaves nothing working at the venue.
    cancel_ticket_orders(exec, symbol);
    c.orders = children_to_wait_for(exec, symbol);
    if (c.orders.empty()) return report(exec, c, now_ms);
    log::info(kHandlerLogTarget, "ticket done, waiting for its orders to close",
              {{"ticket_id", c.ticket.ticket_id}, {"orders", static_cast<unsigned long long>(c.orders.size())}});
    // Its TCA steps aside: a new ticket on the symbol may start meanwhile.
    exec.tca.detach(symbol, c.ticket.ticket_id);
    exec.closing.push_back(std::move(c));
}

void supersede_replacing_orders(TicketExecutor& exec, StepContext& ctx, ActivatedTicket activated, ClosedTicket old,
                                std::int64_t now_ms) {
    const primitives::Symbol symbol = old.symbol;
    const double old_init = activated.init_position - old.executed_position;
    // The old ticket's fills its position does not show yet are its own, and the new ticket
    // starts from the position they leave.
    old.executed_position = executed_now(exec, symbol, old_init);
    activated.init_position = utils::round_1e8(old_init + old.executed_position);
    exec.tickets.restart_from(symbol, activated.ticket_id, activated.init_position);
    // The new ticket has placed nothing yet: every order of the symbol is the old one's.
    cancel_ticket_orders(exec, symbol);
    std::vector<std::string> children = children_to_wait_for(exec, symbol);
    if (children.empty()) return supersede_ticket(ctx, std::move(activated), std::move(old), now_ms);

    log::info(kHandlerLogTarget, "ticket done, waiting for its orders to close",
              {{"ticket_id", old.ticket_id}, {"orders", static_cast<unsigned long long>(children.size())}});
    exec.tca.detach(symbol, old.ticket_id);
    exec.closing.push_back(TicketExecutor::ClosingTicket{std::move(old), CancelReason::Superseded, old_init,
                                                         std::move(children), order_manager::clock_ms(), 0.0});
    supersede_ticket_waiting(ctx, std::move(activated), now_ms);
}

void settle_closings(TicketExecutor& exec, std::int64_t now_ms) {
    forget_gone_orders(exec);
    const order_manager::MonoMs mono = order_manager::clock_ms();
    finish_if(exec, now_ms, [&](const TicketExecutor::ClosingTicket& c) {
        if (mono - c.since >= kClosingWaitMs) return true;
        return std::all_of(c.orders.begin(), c.orders.end(),
                           [&](const std::string& coid) { return child_done(exec, coid); });
    });
}

void finish_closings(TicketExecutor& exec, std::int64_t now_ms) {
    finish_if(exec, now_ms, [](const TicketExecutor::ClosingTicket&) { return true; });
}

}  // namespace corvanite::ticket_executor::handler
