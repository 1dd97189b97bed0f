// Where the daemon's supervisor meets the executor assembly.
#include "executor/daemon/state.hpp"
#include "executor/ticket_executor/init.hpp"

namespace corvanite::daemon {

ExecutorRunner default_executor_runner() { return ticket_executor::init::init_and_run; }

}  // namespace corvanite::daemon
