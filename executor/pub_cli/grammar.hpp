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
    friend bool operator==(const TicketPlaceArgs&, const TicketPlaceArgs&) = default;
};

struct TicketQueryArgs {
    std::optional<std::string> status;
    std::optional<std::string> symbol;
    std::optional<std::int64_t> from_ms;
    std::optional<std::int64_t> to_ms;
    std::optional<std::string> ticket_id;
    bool history = false;
    friend bool operator==(const TicketQueryArgs&, const TicketQueryArgs&) = default;
};

struct TicketCancelArgs {
    std::optional<std::string> ticket_id;
    std::optional<std::string> symbol;
    bool all = false;
    friend bool operator==(const TicketCancelArgs&, const TicketCancelArgs&) = default;
};

struct TicketCmd {
    std::variant<TicketPlaceArgs, TicketQueryArgs, TicketCancelArgs> action;
    friend bool operator==(const TicketCmd&, const TicketCmd&) = default;
};

struct TcaArgs {
    std::optional<std::string> ticket_id;
    std::optional<std::string> symbol;
    std::optional<std::int64_t> from_ms;
    std::optional<std::int64_t> to_ms;
    std::int64_t limit = 100;
    bool history = false;
    friend bool operator==(const TcaArgs&, const TcaArgs&) = default;
};

struct RegisterOrderly {
    std::string broker_id;
    std::optional<std::string> secret_key;
    std::optional<std::uint64_t> chain_id;
    std::string scope = "read,trading";
    std::uint64_t expiration_days = 364;
    bool testnet = false;
    friend bool operator==(const RegisterOrderly&, const RegisterOrderly&) = default;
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
    friend bool operator==(const SetCredentials&, const SetCredentials&) = default;
};

struct CheckCredentials {
    friend bool operator==(const CheckCredentials&, const CheckCredentials&) = default;
};
struct CheckPosition {
    friend bool operator==(const CheckPosition&, const CheckPosition&) = default;
};
struct CheckOpenOrders {
    friend bool operator==(const CheckOpenOrders&, const CheckOpenOrders&) = default;
};
struct CheckInstrument {
    std::string symbol;
    friend bool operator==(const CheckInstrument&, const CheckInstrument&) = default;
};
struct CheckCmd {
    std::variant<CheckCredentials, CheckPosition, CheckOpenOrders, CheckInstrument> sub;
    friend bool operator==(const CheckCmd&, const CheckCmd&) = default;
};

struct Executor {
    enum class Action : std::uint8_t { Start, Stop };
    Action action = Action::Start;
    std::string exchange;
    friend bool operator==(const Executor&, const Executor&) = default;
};

struct StartCmd {
    friend bool operator==(const StartCmd&, const StartCmd&) = default;
};
struct StopCmd {
    friend bool operator==(const StopCmd&, const StopCmd&) = default;
};
struct RunCmd {
    friend bool operator==(const RunCmd&, const RunCmd&) = default;
};
struct StatusCmd {
    friend bool operator==(const StatusCmd&, const StatusCmd&) = default;
};
struct VersionCmd {
    friend bool operator==(const VersionCmd&, const VersionCmd&) = default;
};
struct DaemonCmd {
    friend bool operator==(const DaemonCmd&, const DaemonCmd&) = default;
};

using CliCommand = std::variant<StartCmd, StopCmd, RunCmd, StatusCmd, TicketCmd, TcaArgs, RegisterOrderly,
                                SetCredentials, VersionCmd, CheckCmd, Executor, DaemonCmd>;

struct Cli {
    CliCommand command;
    friend bool operator==(const Cli&, const Cli&) = default;
};

// Parsing ended without a command to run: help or version was printed (status 0), or the
// command line was refused (status 2, message and usage on `err`).
struct ParseExit {
    int status = 0;
};

// `args` holds the process arguments, the program's own path first.
std::variant<Cli, ParseExit> parse(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace corvanite::pub_cli
