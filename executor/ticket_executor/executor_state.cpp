#include "executor/ticket_executor/executor_state.hpp"

namespace corvanite::ticket_executor {

TicketExecutor::TicketExecutor(primitives::Exchange exchange, std::string entry_name, api_module::ApiModule api,
                               rpc_ticket_receiver::RpcTicketReceiver receiver,
                               ticket_table::SharedTicketTable ticket_table, events::EventSender event_tx,
                               events::EventReceiver event_rx)
    : exchange(exchange),
      entry_name(std::move(entry_name)),
      event_tx(std::move(event_tx)),
      event_rx(std::move(event_rx)),
      api(std::move(api)),
      receiver(std::move(receiver)),
      ticket_table(std::move(ticket_table)) {
    this->api.set_owner(this->entry_name);
}

TicketExecutor::~TicketExecutor() = default;

}  // namespace corvanite::ticket_executor
