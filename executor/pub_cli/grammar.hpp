#pragma once
// The command line: the typed records a parsed command line yields, and the parser that fills
// them. Usage errors and help never reach a handler: parsing ends with an exit status instead.
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace corvanite::pub_cli {

struct TicketPlaceArgs {
    std::string exchange;
    std::string symbol;
    double target_position = 0.0;
    std::string strategy = "maker";
    std::int64_t time_constraint_ms = 300000;
};

struct TicketQueryArgs {
    std::optional<std::string> status;
    std::optional<std::string> symbol;
    std::optional<std::int64_t> from_ms;
    std::optional<std::int64_t> to_ms;
    std::optional<std::string> ticket_id;
    bool history = false;
};

struct TicketCancelArgs {
    std::optional<std::string> ticket_id;
    std::optional<std::string> symbol;
    bool all = false;
};

struct TicketCmd {
    std::variant<TicketPlaceArgs, TicketQueryArgs, TicketCancelArgs> action;
};

struct TcaArgs {
    std::optional<std::string> ticket_id;
    std::optional<std::string> symbol;
    std::optional<std::int64_t> from_ms;
    std::optional<std::int64_t> to_ms;
    std::int64_t limit = 100;
    bool history = false;
};

struct RegisterOrderly {
    std::string broker_id;
    std::optional<std::string> secret_key;
    std::optional<std::uint64_t> chain_id;
    std::string scope = "read,trading";
    std::uint64_t expiration_days = 364;
    bool testnet = false;
};

struct SetCredentials {
    std::string exchange;
    std::optional<std::string> api_key;
    std::optional<std::string> api_secret;
    std::optional<std::string> api_passphrase;
    bool testnet = false;
    std::optional<std::string> private_key;
    std::optional<std::string> wallet_address;
    std::optional<std::string> kucoin_key_version;
};

struct CheckCredentials {};
struct CheckPosition {};
struct CheckOpenOrders {};
struct CheckInstrument {
    std::string symbol;
};
struct CheckCmd {
    std::variant<CheckCredentials, CheckPosition, CheckOpenOrders, CheckInstrument> sub;
};

struct Executor {
    enum class Action : std::uint8_t { Start, Stop };
    Action action = Action::Start;
    std::string exchange;
};

struct StartCmd {};
struct StopCmd {};
struct RunCmd {};
struct StatusCmd {};
struct VersionCmd {};
struct DaemonCmd {};

using CliCommand = std::variant<StartCmd, StopCmd, RunCmd, StatusCmd, TicketCmd, TcaArgs, RegisterOrderly,
                                SetCredentials, VersionCmd, CheckCmd, Executor, DaemonCmd>;

struct Cli {
    CliCommand command;
};

// Parsing ended without a command to run: help or version was printed (status 0), or the
// command line was refused (status 2, message and usage on `err`).
struct ParseExit {
    int status = 0;
};

// `args` holds the process arguments, the program's own path first.
std::variant<Cli, ParseExit> parse(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace corvanite::pub_cli
