// Tickets that end while orders of theirs still work: a ticket that completes on its position
// (the rest below the venue's minimum) or is canceled may have a child resting half filled. The
// child is canceled, and the ticket's executed size, report and TCA wait for the cancel's answer,
// so a fill that comes first is not left out.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "exchange_lib/log/log.hpp"
#include "exchange_lib/utils/round.hpp"
#include "executor/ticket_executor/handler.hpp"
#include "executor/ticket_executor/handler_log.hpp"

namespace corvanite::ticket_executor::handler {

namespace {

bool order_closed(const TicketExecutor& exec, const std::string& coid) {
    const order_manager::TrackedOrder* t = exec.orders.find(coid);
    return t == nullptr || !t->live();
}

void report(TicketExecutor& exec, TicketExecutor::ClosingTicket& c, std::int64_t now_ms) {
    c.ticket.executed_position = executed_now(exec, c.ticket.symbol, c.init_position);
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

}  // namespace

double executed_now(TicketExecutor& exec, const primitives::Symbol& symbol, double init_position) {
    auto held = exec.positions.find(symbol);
    const double position = held == exec.positions.end() ? 0.0 : held->second.size;
    const double unseen = exec.unsettled.unseen(symbol, exec.api.is_spot(), order_manager::clock_ms());
    return utils::round_1e8(position + unseen - init_position);
}

void close_ticket(TicketExecutor& exec, ClosedTicket closed, std::optional<CancelReason> reason, std::int64_t now_ms) {
    const primitives::Symbol symbol = closed.symbol;
    const ticket_manager::ManagedTicket* entry = exec.tickets.find(symbol);
    TicketExecutor::ClosingTicket c{std::move(closed), reason, 0.0, {}, order_manager::clock_ms()};
    if (entry != nullptr && entry->ticket.ticket_id == c.ticket.ticket_id) {
        c.init_position = entry->init_position;
    } else {
        // Not the manager's entry: the position change it was closed with stands.
        auto held = exec.positions.find(symbol);
        c.init_position = (held == exec.positions.end() ? 0.0 : held->second.size) - c.ticket.executed_position;
    }
    // A done ticket leaves nothing working at the venue.
    cancel_ticket_orders(exec, symbol);
    for (const auto& [coid, t] : exec.orders.live())
        if (t.live() && t.request.symbol == symbol) c.orders.push_back(coid);
    if (c.orders.empty()) return report(exec, c, now_ms);
    log::info(kHandlerLogTarget, "ticket done, waiting for its orders to close",
              {{"ticket_id", c.ticket.ticket_id}, {"orders", static_cast<unsigned long long>(c.orders.size())}});
    exec.closing.push_back(std::move(c));
}

void settle_closings(TicketExecutor& exec, std::int64_t now_ms) {
    const order_manager::MonoMs mono = order_manager::clock_ms();
    finish_if(exec, now_ms, [&](const TicketExecutor::ClosingTicket& c) {
        if (mono - c.since >= kClosingWaitMs) return true;
        return std::all_of(c.orders.begin(), c.orders.end(),
                           [&](const std::string& coid) { return order_closed(exec, coid); });
    });
}

void finish_closing(TicketExecutor& exec, const primitives::Symbol& symbol, std::int64_t now_ms) {
    finish_if(exec, now_ms, [&](const TicketExecutor::ClosingTicket& c) { return c.ticket.symbol == symbol; });
}

void finish_closings(TicketExecutor& exec, std::int64_t now_ms) {
    finish_if(exec, now_ms, [](const TicketExecutor::ClosingTicket&) { return true; });
}

}  // namespace corvanite::ticket_executor::handler
