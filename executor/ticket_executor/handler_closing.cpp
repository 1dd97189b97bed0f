// Tickets that end while orders of theirs still work: a ticket that completes on its position
// (the rest below the venue's minimum), is canceled or is replaced by a newer one may have a
// child resting half filled, or one whose last trade is still on its way. The children are
// canceled, and the ticket's report and TCA wait until every child is closed and every fill it
// made is counted, so that a fill that comes later is still the ticket's own. A ticket's executed
// size is what its own orders traded, never a difference of positions: a newer ticket on the
// symbol counts only its own orders' trades, starts from where the older one's trades leave it,
// and is heard of by the service after the older one's end.
#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>

#include "exchange_lib/log/log.hpp"
#include "exchange_lib/primitives/debug_text.hpp"
#include "exchange_lib/utils/round.hpp"
#include "executor/lots.hpp"
#include "executor/ticket_executor/handler.hpp"
#include "executor/ticket_executor/handler_log.hpp"

namespace corvanite::ticket_executor::handler {

namespace {

using order_manager::OrderState;
using primitives::Order;
using primitives::OrderStatus;

double counted_in_tca(const TicketExecutor& exec, const std::string& coid) {
    const auto counted = exec.tca_fills.find(coid);
    return counted == exec.tca_fills.end() ? 0.0 : counted->second;
}

// The venue has said how the order ended and TCA holds every fill it made: its push, a cancel's
// answer, or the fill read-back asked about it. An order whose fate is unknown (a cancel answered
// "no such order", a placement answered by a time-out, an order left unacknowledged) is done only
// once the venue has answered. A trade's fee never holds it: one read without its fee stands at
// the account's rate until a copy names it.
bool child_done(const TicketExecutor& exec, const std::string& coid) {
    if (!exec.live) return true;
    const order_manager::TrackedOrder* t = exec.orders.find(coid);
    const sent_orders::SentOrder* sent = exec.sent.find(coid);
    // Ended because the venue did not know it: its word on it is in, unless it works after all.
    const bool not_known = sent != nullptr && sent->not_known;
    if (t == nullptr) {
        if (sent == nullptr || not_known) return true;
        return sent->ended_ms && sent->filled <= counted_in_tca(exec, coid) + order_manager::kPriceSizeEps;
    }
    if (t->live()) return false;
    // The venue said how it ended: done once its trades are all counted. "Filled" is the whole
    // order, whatever size its notice names (Kraken's end-of-order push names none).
    if (t->exchange_order && t->exchange_order->status.ended()) {
        const Order& ended = *t->exchange_order;
        double filled = ended.filled_size;
        if (ended.status == OrderStatus::Filled)
            filled = std::max(filled, ended.size > 0.0 ? ended.size : t->request.size);
        return filled <= counted_in_tca(exec, coid) + order_manager::kPriceSizeEps;
    }
    if (not_known) return true;
    if (exec.unknown_fate.contains(coid)) return false;
    // Refused by the venue: it never worked.
    if (t->state == OrderState::Error) return true;
    return t->state != OrderState::Canceled;
}

// Held by a ticket still waiting, or by one reported already.
bool owned_by_closing(const TicketExecutor& exec, const std::string& coid) {
    if (exec.overdue_children.contains(coid)) return true;
    return std::any_of(exec.closing.begin(), exec.closing.end(), [&](const TicketExecutor::ClosingTicket& c) {
        return std::find(c.orders.begin(), c.orders.end(), coid) != c.orders.end();
    });
}

// The symbol's orders a ticket ending now must wait for: the live ones, and those closed lately
// whose fills are not all counted yet, unless a ticket still waiting holds them; and its own
// orders whose fills are not all counted, however long ago they closed.
std::vector<std::string> children_to_wait_for(const TicketExecutor& exec, const primitives::Symbol& symbol,
                                              const std::string& ticket_id) {
    const order_manager::MonoMs mono = order_manager::clock_ms();
    const auto own = [&](const std::string& coid) {
        const sent_orders::SentOrder* sent = exec.sent.find(coid);
        return sent != nullptr && sent->ticket_id == ticket_id;
    };
    std::vector<std::string> out;
    for (const auto& [coid, t] : exec.orders.orders()) {
        if (t.request.symbol != symbol) continue;
        if (!t.live() && (!t.closed_ts_ms || mono - *t.closed_ts_ms >= kClosingWaitMs) && !own(coid)) continue;
        if (child_done(exec, coid) || owned_by_closing(exec, coid)) continue;
        out.push_back(coid);
    }
    // Its orders the table dropped unacknowledged: the venue may have them working.
    exec.sent.for_each_of_ticket(ticket_id, [&](const sent_orders::SentOrder& o) {
        if (exec.orders.find(o.client_order_id) != nullptr) return;
        const std::string& coid = out.emplace_back(o.client_order_id);
        if (child_done(exec, coid) || owned_by_closing(exec, coid)) out.pop_back();
    });
    return out;
}

TicketExecutor::ClosingTicket* closing_of_order(TicketExecutor& exec, const std::string& coid) {
    for (auto& c : exec.closing)
        if (std::find(c.orders.begin(), c.orders.end(), coid) != c.orders.end()) return &c;
    return nullptr;
}

// A size the ticket's record and report show: to the symbol's lot, never a binary remainder.
double shown_executed(const TicketExecutor& exec, const primitives::Symbol& symbol, double size) {
    const auto m = exec.market.find(symbol);
    return lots::shown_size(size, m == exec.market.end() ? 0.0 : m->second.instrument_info.lot_size);
}

TicketExecutor::ClosingTicket* last_closing_on(TicketExecutor& exec, const primitives::Symbol& symbol) {
    for (auto c = exec.closing.rbegin(); c != exec.closing.rend(); ++c)
        if (c->ticket.symbol == symbol) return &*c;
    return nullptr;
}

// Where a ticket ending with these trades leaves the position for the one after it.
double end_position(const TicketExecutor::ClosingTicket& c) {
    return utils::round_1e8(c.init_position + c.ticket.executed_position);
}

// The ticket that started while `c` waited starts from where `c`'s trades leave the position,
// whether it still runs or waits itself.
std::optional<ActivatedTicket> hand_over(TicketExecutor& exec, TicketExecutor::ClosingTicket& c) {
    if (!c.successor) return std::nullopt;
    ActivatedTicket next = std::move(*c.successor);
    c.successor.reset();
    const double init = end_position(c);
    const double shown = shown_executed(exec, next.symbol, init);
    if (std::abs(shown - next.init_position) < 1e-12) return next;
    log::info(kHandlerLogTarget, "ticket starts from the fills of the ticket it followed",
              {{"ticket_id", next.ticket_id}, {"init_position", shown}, {"was", next.init_position}});
    exec.tickets.restart_from(next.symbol, next.ticket_id, init);
    for (auto& w : exec.closing)
        if (w.ticket.ticket_id == next.ticket_id) w.init_position = init;
    exec.tca.restart_from(next.ticket_id, next.symbol, next.target_position, init);
    publish_ticket_init(*exec.ticket_table, next.ticket_id, shown);
    next.init_position = shown;
    return next;
}

// A fill of an order whose ticket was reported before the order was done: no running ticket's,
// it still counts for its own. The finished ticket's record, TCA and end report are corrected and
// posted again.
bool overdue_fill(TicketExecutor& exec, const primitives::Order& fill, double moved, std::int64_t now_ms) {
    const auto it = exec.overdue_children.find(fill.client_order_id);
    if (it == exec.overdue_children.end()) return false;
    const std::string ticket_id = it->second;
    log::warn(kHandlerLogTarget, "fill of a finished ticket's order, after its report",
              {{"ticket_id", ticket_id}, {"client_order_id", fill.client_order_id}, {"size", fill.last_executed_size}});
    if (const auto corrected = exec.tca.late_fill(fill, exec.market, ticket_id, moved)) finish_tca(exec, *corrected, now_ms);
    const std::optional<boost::json::object> record = exec.ticket_table->get(ticket_id);
    if (!record) return true;
    const boost::json::value* status = record->if_contains("status");
    const boost::json::value* executed = record->if_contains("executed_position");
    if (status == nullptr || !status->is_string()) return true;
    const double before = executed != nullptr && executed->is_number() ? executed->to_number<double>() : 0.0;
    const double after = shown_executed(exec, fill.symbol, utils::round_1e8(before + moved));
    publish_ticket_executed(*exec.ticket_table, ticket_id, after);
    auto ctx = exec.steps();
    report_ticket_end_again(ctx, ticket_id, after);
    return true;
}

// The waiting ticket a fill counts for, or none for the symbol's running ticket. A trade is the
// ticket's that sent its order however late it comes: a ticket waiting without it (the order
// closed long before the ticket ended, or left the table) takes it on, and the order of a ticket
// that has reported becomes overdue.
TicketExecutor::ClosingTicket* waiting_owner(TicketExecutor& exec, const primitives::Order& fill) {
    if (TicketExecutor::ClosingTicket* c = closing_of_order(exec, fill.client_order_id)) return c;
    if (exec.overdue_children.contains(fill.client_order_id)) return nullptr;
    // Its ticket: as sent.
    std::string_view ticket_id;
    if (const sent_orders::SentOrder* sent = exec.sent.find(fill.client_order_id)) ticket_id = sent->ticket_id;
    if (ticket_id.empty()) return nullptr;
    const ticket_manager::ManagedTicket* running = exec.tickets.find(fill.symbol);
    if (running != nullptr && running->is_open() && running->ticket.ticket_id == ticket_id) return nullptr;
    for (auto& c : exec.closing) {
        if (c.ticket.ticket_id != ticket_id) continue;
        c.orders.push_back(fill.client_order_id);
        return &c;
    }
    exec.overdue_children.insert_or_assign(fill.client_order_id, std::string(ticket_id));
    return nullptr;
}

void report(TicketExecutor& exec, TicketExecutor::ClosingTicket& c, std::int64_t now_ms) {
    read_back_fees_at_rate(exec, now_ms);
    c.ticket.executed_position = shown_executed(exec, c.ticket.symbol, c.ticket.executed_position);
    for (const std::string& coid : c.orders)
        if (!child_done(exec, coid)) exec.overdue_children.insert_or_assign(coid, c.ticket.ticket_id);
    std::optional<ActivatedTicket> next = hand_over(exec, c);
    const std::string ended_id = c.ticket.ticket_id;
    auto ctx = exec.steps();
    if (c.reason) {
        cancel_ticket(ctx, std::move(c.ticket), *c.reason, now_ms);
    } else {
        complete_ticket(ctx, std::move(c.ticket), now_ms);
    }
    if (next) report_ticket_activated(ctx, *next, ended_id);
}

// Reports, one at a time, each waiting ticket that is due and has no older one of its symbol
// still waiting before it; a report may change the tickets after it.
template <class Due>
void finish_if(TicketExecutor& exec, std::int64_t now_ms, Due&& due) {
    for (;;) {
        std::vector<primitives::Symbol> held;
        auto next = exec.closing.end();
        for (auto c = exec.closing.begin(); c != exec.closing.end(); ++c) {
            if (std::find(held.begin(), held.end(), c->ticket.symbol) != held.end()) continue;
            if (due(*c)) {
                next = c;
                break;
            }
            held.push_back(c->ticket.symbol);
        }
        if (next == exec.closing.end()) return;
        TicketExecutor::ClosingTicket c = std::move(*next);
        exec.closing.erase(next);
        report(exec, c, now_ms);
    }
}

// What is kept of orders the table no longer holds is dropped now and then.
void forget_gone_orders(TicketExecutor& exec) {
    const auto gone = [&](const auto& kv) { return exec.orders.find(kv.first) == nullptr; };
    // A ticket may wait for an order of ours the table dropped: its count stays while it is kept.
    const auto forgotten = [&](const auto& kv) { return gone(kv) && !exec.sent.contains(kv.first); };
    if (exec.tca_fills.size() > 2 * (exec.orders.size() + exec.sent.size()) + 64)
        std::erase_if(exec.tca_fills, forgotten);
    if (exec.overdue_children.size() > 64) std::erase_if(exec.overdue_children, gone);
}

// The ticket leaves the manager: its live orders are canceled and it waits, behind any older
// ticket of its symbol, until its orders are done.
void begin_closing(TicketExecutor& exec, ClosedTicket closed, std::optional<CancelReason> reason, double init,
                   std::optional<ActivatedTicket> successor) {
    const primitives::Symbol symbol = closed.symbol;
    // A done ticket leaves nothing working at the venue.
    cancel_ticket_orders(exec, symbol);
    std::vector<std::string> children = children_to_wait_for(exec, symbol, closed.ticket_id);
    const order_manager::MonoMs mono = order_manager::clock_ms();
    TicketExecutor::ClosingTicket c{std::move(closed), reason, init, std::move(children), mono, std::move(successor),
                                    mono};
    if (!c.orders.empty())
        log::info(kHandlerLogTarget, "ticket done, waiting for its orders to close",
                  {{"ticket_id", c.ticket.ticket_id}, {"orders", static_cast<unsigned long long>(c.orders.size())}});
    // Its TCA steps aside: a new ticket on the symbol may start meanwhile.
    exec.tca.detach(symbol, c.ticket.ticket_id);
    exec.closing.push_back(std::move(c));
}

}  // namespace

void fill_tca(TicketExecutor& exec, const primitives::Order& fill, std::int64_t now_ms) {
    if (!(fill.last_executed_size > 0.0)) return;
    if (!fill.client_order_id.empty()) {
        double& counted = exec.tca_fills[fill.client_order_id];
        counted = utils::round_1e8(counted + fill.last_executed_size);
    }
    TicketExecutor::ClosingTicket* owner = waiting_owner(exec, fill);
    const double moved = holding_move(exec, fill);
    std::optional<ticket_tca::TicketTcaResult> result;
    if (owner != nullptr) {
        owner->ticket.executed_position = utils::round_1e8(owner->ticket.executed_position + moved);
        // Its record shows what is counted while it waits for the venue's word, not only at its end.
        publish_ticket_executed(*exec.ticket_table, owner->ticket.ticket_id,
                                shown_executed(exec, fill.symbol, owner->ticket.executed_position));
        result = exec.tca.on_fill(fill, exec.market, owner->ticket.ticket_id, moved);
    } else if (!overdue_fill(exec, fill, moved, now_ms)) {
        result = exec.tca.on_fill(fill, exec.market, moved);
        if (const std::optional<double> traded = exec.tickets.add_traded(fill.symbol, moved)) {
            publish_ticket_status(*exec.ticket_table, exec.tickets.find(fill.symbol)->ticket.ticket_id, "OPEN",
                                  shown_executed(exec, fill.symbol, *traded));
        }
    }
    if (result) finish_tca(exec, *result, now_ms);
}

void close_ticket(TicketExecutor& exec, ClosedTicket closed, std::optional<CancelReason> reason, std::int64_t now_ms) {
    const ticket_manager::ManagedTicket* entry = exec.tickets.find(closed.symbol);
    double init = 0.0;
    if (entry != nullptr && entry->ticket.ticket_id == closed.ticket_id) {
        init = entry->init_position;
    } else {
        // Not the manager's entry: only the position can tell where it started.
        const auto held = exec.positions.find(closed.symbol);
        init = utils::round_1e8((held == exec.positions.end() ? 0.0 : held->second.size) - closed.executed_position);
    }
    begin_closing(exec, std::move(closed), reason, init, std::nullopt);
    settle_closings(exec, now_ms);
}

void start_ticket(TicketExecutor& exec, StepContext& ctx, ActivatedTicket activated, std::int64_t now_ms) {
    TicketExecutor::ClosingTicket* before = last_closing_on(exec, activated.symbol);
    if (before == nullptr) return activate_ticket(ctx, std::move(activated), now_ms);
    // An older ticket of the symbol still waits for its orders: this one starts from where that
    // one's trades leave the position (again when more come), and is reported after its end.
    const double init = end_position(*before);
    exec.tickets.restart_from(activated.symbol, activated.ticket_id, init);
    activated.init_position = shown_executed(exec, activated.symbol, init);
    before->successor = activated;
    activate_ticket_quietly(ctx, std::move(activated), now_ms);
}

void supersede_replacing_orders(TicketExecutor& exec, StepContext& ctx, ActivatedTicket activated, ClosedTicket old,
                                std::int64_t now_ms) {
    log::info(kHandlerLogTarget, "ticket superseded", {{"activated.symbol", log::lazy([&] {
                                                            return primitives::debug_text(activated.symbol);
                                                        })}});
    // The new ticket starts from where the old one's trades leave the position.
    const ticket_manager::ManagedTicket* entry = exec.tickets.find(activated.symbol);
    const double start = entry != nullptr ? entry->init_position : activated.init_position;
    const double old_init = utils::round_1e8(start - old.executed_position);
    // The new ticket has placed nothing yet: every order of the symbol is the old one's.
    begin_closing(exec, std::move(old), CancelReason::Superseded, old_init, activated);
    activate_ticket_quietly(ctx, std::move(activated), now_ms);
    settle_closings(exec, now_ms);
}

void settle_closings(TicketExecutor& exec, std::int64_t now_ms) {
    forget_gone_orders(exec);
    const order_manager::MonoMs mono = order_manager::clock_ms();
    const auto done = [&](const std::string& coid) { return child_done(exec, coid); };
    for (auto& c : exec.closing) {
        if (mono - c.since < kClosingWaitMs) continue;
        // An order closed without the venue's word on what it traded (its trades' push missing,
        // the private stream maybe away): the venue is asked.
        for (const std::string& coid : c.orders) {
            const order_manager::TrackedOrder* t = exec.orders.find(coid);
            if ((t != nullptr && t->live()) || done(coid) || exec.unknown_fate.contains(coid) ||
                not_known_for_good(exec, coid))
                continue;
            note_unknown_fate(exec, coid, c.ticket.symbol, now_ms);
        }
        if (mono - c.warned < kClosingWarnMs) continue;
        c.warned = mono;
        log::warn(kHandlerLogTarget, "ticket still waiting for the venue's word on its orders",
                  {{"ticket_id", c.ticket.ticket_id},
                   {"orders", static_cast<unsigned long long>(std::count_if(
                                  c.orders.begin(), c.orders.end(), [&](const std::string& coid) { return !done(coid); }))},
                   {"waited_ms", mono - c.since}});
    }
    finish_if(exec, now_ms, [&](const TicketExecutor::ClosingTicket& c) {
        return std::all_of(c.orders.begin(), c.orders.end(), done);
    });
}

void finish_closings(TicketExecutor& exec, std::int64_t now_ms) {
    finish_if(exec, now_ms, [](const TicketExecutor::ClosingTicket&) { return true; });
}

}  // namespace corvanite::ticket_executor::handler
