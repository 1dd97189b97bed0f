// JSON-RPC round trips over the daemon's Unix socket: connect, one request line, the reply,
// close; system.status and ticket.query (200 tickets in the table), 1 and 32 clients at once.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>

#include "exchange_lib/log/log.hpp"
#include "executor/daemon/rpc_server.hpp"
#include "tests/support/io_threads.hpp"
#include "tests/support/temp_env.hpp"

namespace {

using namespace corvanite;

struct Server {
    test_support::TempDir dir{"cv-bench-rpc"};
    test_support::IoThreads io{4};
    daemon::StatePtr state;
    std::future<tl::expected<void, std::string>> served;
    std::filesystem::path sock;

    Server() {
        log::add_directive("executor=warn");
        state = std::make_shared<daemon::DaemonState>(public_config::PublicConfig{}, dir.path(), io.ex(),
                                                      daemon::default_executor_runner());
        for (int i = 0; i < 200; ++i) {
            const std::string id = "tkt_" + std::to_string(1000 + i);
            boost::json::object r{{"ticket_id", id},         {"status", i % 3 ? "OPEN" : "COMPLETE"},
                                  {"exchange", "binance-futures"}, {"symbol", "BTCUSDT"},
                                  {"strategy", "maker"},     {"target_position", 1.5},
                                  {"init_position", 0.0},    {"executed_position", 0.25},
                                  {"time_constraint_ms", 300000}, {"start_time_ms", 1700000000000 + i},
                                  {"last_update_time_ms", 1700000000000 + i}, {"is_expired", false},
                                  {"cancel_reason", nullptr}};
            state->tickets->insert(id, std::move(r));
        }
        sock = dir.path() / "runtime" / "daemon.sock";
        served = boost::asio::co_spawn(boost::asio::make_strand(io.ctx()), daemon::rpc_server::serve(state, sock),
                                       boost::asio::use_future);
        test_support::eventually([&] { return std::filesystem::exists(sock); }, std::chrono::milliseconds(3000));
    }
};

Server& server() {
    static Server s;
    return s;
}

bool round_trip(const std::filesystem::path& sock, const std::string& line, std::string& got) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return false;
    }
    (void)::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    got.clear();
    char buf[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return !got.empty();
}

void run(benchmark::State& st, const std::string& line) {
    Server& s = server();
    std::vector<double> us;
    us.reserve(1 << 16);
    std::string got;
    for (auto _ : st) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!round_trip(s.sock, line, got)) {
            st.SkipWithError("round trip failed");
            break;
        }
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    if (us.empty()) return;
    std::sort(us.begin(), us.end());
    auto pct = [&](double p) { return us[std::min(us.size() - 1, static_cast<std::size_t>(p * us.size()))]; };
    st.counters["p50_us"] = benchmark::Counter(pct(0.50), benchmark::Counter::kAvgThreads);
    st.counters["p99_us"] = benchmark::Counter(pct(0.99), benchmark::Counter::kAvgThreads);
    st.counters["reply_bytes"] = benchmark::Counter(static_cast<double>(got.size()), benchmark::Counter::kAvgThreads);
}

void BM_SystemStatus(benchmark::State& st) { run(st, "{\"jsonrpc\":\"2.0\",\"method\":\"system.status\",\"id\":1}\n"); }
void BM_TicketQuery(benchmark::State& st) {
    run(st, "{\"jsonrpc\":\"2.0\",\"method\":\"ticket.query\",\"params\":{\"limit\":20},\"id\":1}\n");
}

BENCHMARK(BM_SystemStatus)->Threads(1)->Threads(32)->UseRealTime();
BENCHMARK(BM_TicketQuery)->Threads(1)->Threads(32)->UseRealTime();

}  // namespace
