#pragma once
// The ticket, TCA and executor commands: local checks, then one daemon call each.
#include <filesystem>
#include <string_view>

#include <boost/json/object.hpp>

#include "executor/pub_cli/error.hpp"
#include "executor/pub_cli/grammar.hpp"

namespace corvanite::pub_cli::ticket {

Result<void> run(const std::filesystem::path& data_dir, const TicketCmd& cmd);

// The params of `ticket.place`, after the local checks.
Result<boost::json::object> place_params(const TicketPlaceArgs& args);

// The error of a failed cancel by ticket id: status 13 when the daemon's error carries code 13,
// else the call's own error with status 10.
Error exit_on_rpc_error(const Error& call_error);

// The daemon's error code for a history query while no history service is configured.
inline constexpr std::string_view kHistoryNotConfiguredCode = "\"code\":-32010";

// A history query: as any daemon call, but "history is not configured" (status 1) when the
// daemon has no history service to ask.
Result<void> history_call(const std::filesystem::path& data_dir, std::string_view method,
                          const boost::json::value& params);

}  // namespace corvanite::pub_cli::ticket

namespace corvanite::pub_cli {

Result<void> tca(const std::filesystem::path& data_dir, const TcaArgs& args);
Result<void> executor(const std::filesystem::path& data_dir, const Executor& args);

}  // namespace corvanite::pub_cli
