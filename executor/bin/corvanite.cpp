// The entry: parse, resolve the data directory once, run one command, map its outcome to the
// exit status.
#include <iostream>
#include <string>
#include <variant>
#include <vector>

#include "exchange_lib/config/public_config.hpp"
#include "exchange_lib/version.hpp"
#include "executor/pub_cli/check.hpp"
#include "executor/pub_cli/daemon_ctl.hpp"
#include "executor/pub_cli/daemon_mode.hpp"
#include "executor/pub_cli/grammar.hpp"
#include "executor/pub_cli/register_orderly.hpp"
#include "executor/pub_cli/set_credentials.hpp"
#include "executor/pub_cli/ticket.hpp"
#include "executor/signal_manager/registry_db.hpp"

namespace {

using namespace corvanite;
using namespace corvanite::pub_cli;

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

Result<void> dispatch(const CliCommand& command, const std::filesystem::path& data_dir) {
    return std::visit(
        Overloaded{
            [&](const StartCmd&) { return daemon_ctl::start(data_dir); },
            [&](const StopCmd&) { return daemon_ctl::stop(data_dir); },
            [&](const RunCmd&) -> Result<void> { return tl::unexpected(daemon_mode::run(false, data_dir)); },
            [&](const StatusCmd&) { return daemon_ctl::status(data_dir); },
            [&](const TicketCmd& c) { return ticket::run(data_dir, c); },
            [&](const TcaArgs& c) { return tca(data_dir, c); },
            [&](const RegisterOrderly& c) { return register_orderly::run(data_dir, c); },
            [&](const SetCredentials& c) { return set_credentials::run(data_dir, c); },
            [&](const VersionCmd&) -> Result<void> {
                std::cout << "corvanite " << kVersion << "\n";
                return {};
            },
            [&](const CheckCmd& c) { return check::run(data_dir, c); },
            [&](const Executor& c) { return executor(data_dir, c); },
            [&](const DaemonCmd&) -> Result<void> { return tl::unexpected(daemon_mode::run(true, data_dir)); },
        },
        command);
}

}  // namespace

int main(int argc, char** argv) {
    signal_manager::drop_driver_counter_name();
    auto parsed = parse(std::vector<std::string>(argv, argv + argc), std::cout, std::cerr);
    if (const auto* exit = std::get_if<ParseExit>(&parsed)) return exit->status;

    const auto data_dir = public_config::data_dir();
    auto outcome = dispatch(std::get<Cli>(parsed).command, data_dir);
    std::cout.flush();
    if (!outcome) {
        std::cerr << "Error: " << outcome.error().message << "\n" << std::flush;
        return outcome.error().exit_status;
    }
    return 0;
}
