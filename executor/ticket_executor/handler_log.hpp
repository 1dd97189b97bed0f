#pragma once

#include <string_view>

namespace corvanite::ticket_executor::handler {

// One log target for every file of the handler, so a log filter on it catches them all.
inline constexpr std::string_view kHandlerLogTarget = "executor::ticket_executor::handler";
// A symbol's first quote alone, so that a log filter can ask for just that line.
inline constexpr std::string_view kFirstQuoteLogTarget = "executor::ticket_executor::first_quote";

}  // namespace corvanite::ticket_executor::handler
