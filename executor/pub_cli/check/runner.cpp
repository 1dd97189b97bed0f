// The frame of `check`: a runtime of its own, the process-wide proxy from the configuration,
// then exactly one subcommand.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/paging.hpp"
#include "exchange_lib/config/public_config.hpp"
#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/json_text/json_text.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/proxy/proxy.hpp"
#include "exchange_lib/runtime/block_on.hpp"
#include "executor/pub_cli/check.hpp"
#include "executor/pub_cli/check/credentials.hpp"
#include "executor/pub_cli/check/listings.hpp"
#include "executor/pub_cli/check/output.hpp"
#include "executor/pub_cli/rpc_client.hpp"

namespace corvanite::pub_cli::check {

namespace asio = boost::asio;
namespace fs = std::filesystem;

Result<void> print_report(const boost::json::value& report) {
    std::string text = json_text::pretty(report);
    text.push_back('\n');
    std::cout << text << std::flush;
    if (!std::cout) return fail("failed to write the report to standard output");
    return {};
}

Result<void> list_positions(const fs::path& data_dir) {
    const fs::path socket = rpc_client::socket_path(data_dir);
    struct stat st {};
    if (::stat(socket.c_str(), &st) != 0) {
        std::cout << "\xe2\x9c\x97 daemon not running \xe2\x80\x94 call cv.start() first\n" << std::flush;
        return fail("daemon socket missing");
    }
    auto result = rpc_client::call(socket, "position.list", boost::json::object{});
    if (!result) return fail("rpc: " + result.error().message, result.error().cause);
    return print_report(*result);
}

namespace {

asio::awaitable<Result<void>> dispatch(fs::path data_dir, CheckCmd cmd) {
    // Only the proxy is taken here; each subcommand loads the configuration again itself and
    // reports a failure to load it in its own words.
    if (auto config = public_config::load(data_dir)) proxy::set_proxy_url(config->proxy.url);
    if (std::holds_alternative<CheckCredentials>(cmd.sub)) co_return co_await check_credentials(std::move(data_dir));
    if (std::holds_alternative<CheckPosition>(cmd.sub)) co_return list_positions(data_dir);
    if (std::holds_alternative<CheckOpenOrders>(cmd.sub)) co_return co_await check_open_orders(std::move(data_dir));
    auto symbol = std::get<CheckInstrument>(cmd.sub).symbol;
    co_return co_await check_instruments(std::move(data_dir), std::move(symbol));
}

// A multi-threaded runtime for one command: torn down before the command returns.
struct Runtime {
    asio::io_context ctx;
    asio::executor_work_guard<asio::io_context::executor_type> work{ctx.get_executor()};
    std::vector<std::thread> threads;

    Runtime() {
        const unsigned n = std::max(1u, std::thread::hardware_concurrency());
        try {
            for (unsigned i = 0; i < n; ++i) threads.emplace_back([this] { ctx.run(); });
        } catch (...) {
            stop();
            throw;
        }
    }
    ~Runtime() { stop(); }
    void stop() {
        work.reset();
        ctx.stop();
        for (auto& t : threads) {
            if (t.joinable()) t.join();
        }
    }
};

}  // namespace

Result<void> run(const fs::path& data_dir, const CheckCmd& cmd) {
    // Only the report and the command's own lines are shown: what the clients log is dropped,
    // but for the WARN of a list row left out, which names what the report lacks.
    log::add_directive("off");
    log::add_directive(std::string(api::paging::kLeftOutTarget) + "=warn");
    if (auto replaced = endpoints::load_overrides(); !replaced) {
        return fail("failed to load endpoint overrides: " + replaced.error());
    }
    std::optional<Runtime> rt;
    try {
        rt.emplace();
    } catch (const std::exception& e) {
        return fail(std::string("building the asynchronous runtime failed: ") + e.what());
    }
    try {
        return runtime::block_on(rt->ctx, dispatch(data_dir, cmd));
    } catch (const proxy::InvalidProxy& e) {
        // Never a direct request in place of the configured proxy.
        return fail(e.what());
    } catch (const std::exception& e) {
        // The HTTP client could not be set up: the command ends with the reason, not a crash.
        return fail(e.what());
    }
}

}  // namespace corvanite::pub_cli::check
