#pragma once
// How every `check` subcommand writes its report.
#include <boost/json/fwd.hpp>

#include "executor/pub_cli/error.hpp"

namespace corvanite::pub_cli::check {

// The value as indented JSON and a line end on standard output; a failed write is the error.
Result<void> print_report(const boost::json::value& report);

}  // namespace corvanite::pub_cli::check
