// Where the daemon's supervisor meets the executor assembly.
#include "executor/daemon/state.hpp"

namespace corvanite::daemon {

ExecutorRunner default_executor_runner() {
    return [](ExecutorContext ctx) -> ExecutorOutcome {
        return tl::unexpected(ctx.entry + ": executor kinds are not available in this build");
    };
}

}  // namespace corvanite::daemon
