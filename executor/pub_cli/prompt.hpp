#pragma once
// A line typed at the controlling terminal with echo off, for secrets and the values that come
// with them. Nothing typed is ever shown, logged or placed on a command line.
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace corvanite::pub_cli::prompt {

// Writes `prompt` to the terminal, reads one line without echo and returns it without its line
// end. Fails (with the reader's reason) without a terminal or at end of input before a line end.
// The terminal's settings are restored on every path, a signal included.
tl::expected<std::string, std::string> read_hidden_line(std::string_view prompt);

// How the reader's error begins when the process has no controlling terminal.
inline constexpr std::string_view kNoTerminal = "no terminal to ask on";

}  // namespace corvanite::pub_cli::prompt
