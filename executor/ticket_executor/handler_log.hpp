#pragma once

#include <string_view>

namespace corvanite::ticket_executor::handler {

// One log target for every file of the handler, so a log filter on it catches them all.
inline constexpr std::string_view kHandlerLogTarget = "executor::ticket_executor::handler";

}  // namespace corvanite::ticket_executor::handler
