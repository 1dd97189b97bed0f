// The daemon's ticket requests against a table of 0, 50 and 20,000 finished tickets: what one
// request costs must not grow with the tickets of the run. Each request is read, handled and
// answered as the daemon's line handler does it, in this process: the methods that answer at
// once on this thread, a placement on the daemon's threads, waited for. The executor is a
// stand-in that takes each placement and finishes it at once, as a filled ticket with its TCA.
//
// Reports p50/p99 per request, the time of the executor's record write that requests wait on,
// and the heap (and resident) bytes each finished ticket keeps in the daemon: the 20,000
// placements' growth, divided by 20,000.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>

#include "exchange_lib/config/public_config.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/runtime/block_on.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "executor/daemon/methods.hpp"
#include "executor/daemon/rpc_server.hpp"
#include "executor/daemon/supervisor.hpp"
#include "executor/ticket_tca.hpp"
#include "tests/support/filled_tca.hpp"
#include "tests/support/io_threads.hpp"
#include "tests/support/resident.hpp"
#include "tests/support/temp_env.hpp"

namespace {

using namespace corvanite;
namespace json = boost::json;

constexpr std::string_view kEntry = "binance-spot";
constexpr int kSymbols = 20;

std::string symbol_name(int i) { return "SYM" + std::to_string(i % kSymbols) + "USDT"; }
std::string canonical_name(int i) { return "sym" + std::to_string(i % kSymbols) + "-usdt"; }

// The executor's records of a filled ticket: taken, ended, then its TCA.
void finish(ticket_table::TicketTable& table, const std::string& id, int symbol) {
    const std::int64_t now = utils::now_ms();
    table.update(id, [&](json::object& r) {
        r["status"] = "OPEN";
        r["init_position"] = 0.0;
        r["start_time_ms"] = now;
        r["last_update_time_ms"] = now;
    });
    table.update(id, [&](json::object& r) {
        r["status"] = "COMPLETE";
        r["executed_position"] = 1.5;
        r["last_update_time_ms"] = now;
    });
    json::object tca_json =
        test_support::filled_tca::tca_json(id, primitives::Symbol::parse_canonical(canonical_name(symbol)).value(), now);
    table.update(id, [&](json::object& r) { r["tca"] = std::move(tca_json); });
}

daemon::ExecutorRunner stand_in() {
    return [](daemon::ExecutorContext ctx) -> daemon::ExecutorOutcome {
        daemon::NameSet symbols;
        for (int i = 0; i < kSymbols; ++i) symbols.insert(symbol_name(i));
        daemon::supervisor::mark_executor_ready(ctx.ready, std::move(symbols));
        for (;;) {
            auto ev = ctx.event_rx.recv();
            if (!ev) return daemon::ExecutorEnd::Stopped;
            auto* rpc = std::get_if<events::ev::RpcRequest>(&*ev);
            if (rpc == nullptr) continue;
            auto& reply = events::rpc_reply(rpc->request);
            if (rpc->request.index() == 0) {  // TicketPlace
                const auto& params = std::get<0>(rpc->request).params->as_object();
                const std::string id(params.at("ticket_id").as_string());
                const std::string symbol(params.at("symbol").as_string());
                finish(*ctx.tickets, id, std::stoi(symbol.substr(3)));
                events::reply_ok(reply, json::object{{"ticket_id", id}, {"status", "NEW"}});
            } else if (rpc->request.index() == 7) {  // Shutdown
                events::reply_ok(reply, json::object{{"ok", true}});
                return daemon::ExecutorEnd::Stopped;
            }
        }
    };
}

std::size_t heap_bytes() {
    const struct mallinfo2 m = ::mallinfo2();
    return m.uordblks + m.hblkhd;
}

std::string place_line(int i) {
    return R"({"jsonrpc":"2.0","method":"ticket.place","params":{"exchange":"binance-spot","symbol":")" +
           symbol_name(i) + R"(","strategy":"maker","target_position":1.5},"id":1})";
}

struct Daemon {
    test_support::TempDir dir{"cv-bench-tickets"};
    test_support::IoThreads io{2};
    daemon::StatePtr state;
    std::future<tl::expected<void, std::string>> served;
    int placed = 0;
    double heap_per_ticket = 0;
    double resident_per_ticket = 0;

    explicit Daemon(int finished) {
        log::add_directive("executor=warn");
        dir.write("config.toml", "[exchanges." + std::string(kEntry) +
                                     "]\nenabled = true\napi_key = \"k\"\napi_secret = \"s\"\n");
        auto config = public_config::load(dir.path());
        if (!config) throw std::runtime_error(config.error().full_text());
        state = std::make_shared<daemon::DaemonState>(*config, dir.path(), io.ex(), stand_in());
        served = boost::asio::co_spawn(boost::asio::make_strand(io.ctx()),
                                       daemon::rpc_server::serve(state, dir.path() / "runtime" / "daemon.sock"),
                                       boost::asio::use_future);
        test_support::eventually([&] { return state->readiness->is_ready(std::string(kEntry)); },
                                 std::chrono::milliseconds(5000));
        // One placement first, so that the count below holds tickets only.
        ask(place_line(placed++));
        const std::size_t heap0 = heap_bytes();
        const std::size_t rss0 = test_support::resident_bytes();
        for (int i = 0; i < finished; ++i) ask(place_line(placed++));
        if (finished > 0) {
            heap_per_ticket = static_cast<double>(heap_bytes() - heap0) / finished;
            resident_per_ticket = static_cast<double>(test_support::resident_bytes() - rss0) / finished;
        }
    }
    ~Daemon() {
        state->shutdown.trigger();
        served.wait_for(std::chrono::seconds(5));
    }

    std::string ask(const std::string& line) {
        return runtime::block_on(io.ex(), daemon::rpc_server::answer_line(line, state));
    }
};

// The table sizes beyond the one placement every daemon starts with.
Daemon& daemon_with(int finished) {
    static std::map<int, std::unique_ptr<Daemon>> daemons;
    auto& d = daemons[finished];
    if (!d) d = std::make_unique<Daemon>(finished);
    return *d;
}

using Handler = daemon::rpc_server::Reply (*)(const daemon::rpc_server::Req&, const daemon::StatePtr&);

// A method that answers without waiting, called on this thread as the line handler calls it:
// the handler's own cost, without a hop to the daemon's threads.
std::string answer_here(Daemon& d, const std::string& line, Handler handler) {
    namespace rpc = daemon::rpc_server;
    auto req = rpc::read_request(line);
    if (!req) return "\"error\": unreadable request";
    rpc::Reply reply = handler(*req, d.state);
    reply.id_text = std::move(req->id_text);
    std::string out;
    rpc::write_response(reply, out);
    return out;
}

// Handler given: called here; none: the daemon's line handler, waited for.
void run(benchmark::State& st, const std::function<std::string(Daemon&)>& line, Handler handler = nullptr) {
    Daemon& d = daemon_with(static_cast<int>(st.range(0)));
    std::vector<double> us;
    us.reserve(4096);
    std::size_t reply_bytes = 0;
    for (auto _ : st) {
        const std::string l = line(d);
        const auto t0 = std::chrono::steady_clock::now();
        const std::string reply = handler != nullptr ? answer_here(d, l, handler) : d.ask(l);
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        reply_bytes = reply.size();
        if (reply.find("\"error\"") != std::string::npos) {
            st.SkipWithError(reply.c_str());
            break;
        }
    }
    if (us.empty()) return;
    std::sort(us.begin(), us.end());
    auto pct = [&](double p) { return us[std::min(us.size() - 1, static_cast<std::size_t>(p * us.size()))]; };
    st.counters["p50_us"] = pct(0.50);
    st.counters["p99_us"] = pct(0.99);
    st.counters["reply_bytes"] = static_cast<double>(reply_bytes);
    st.counters["records"] = static_cast<double>(d.state->tickets->size());
}

void BM_FinishedTicketMemory(benchmark::State& st) {
    Daemon& d = daemon_with(static_cast<int>(st.range(0)));
    for (auto _ : st) benchmark::DoNotOptimize(d.state->tickets->size());
    st.counters["heap_bytes_per_ticket"] = d.heap_per_ticket;
    st.counters["rss_bytes_per_ticket"] = d.resident_per_ticket;
}

void BM_SystemStatus(benchmark::State& st) {
    run(st, [](Daemon&) { return std::string(R"({"jsonrpc":"2.0","method":"system.status","id":1})"); },
        &daemon::rpc_server::system_status);
}
void BM_TicketQuery50(benchmark::State& st) {
    run(st, [](Daemon&) {
        return std::string(R"({"jsonrpc":"2.0","method":"ticket.query","params":{"limit":50},"id":1})");
    }, &daemon::rpc_server::ticket_query);
}
// A cancel takes the ticket order lock, which suspends: it is asked through the line handler.
void BM_TicketCancelSymbolNoMatch(benchmark::State& st) {
    run(st, [](Daemon&) {
        return std::string(R"({"jsonrpc":"2.0","method":"ticket.cancel","params":{"symbol":"SYM0USDT"},"id":1})");
    });
}
// The executor's write of a working ticket's executed size, which the daemon's requests wait on.
void BM_ExecutorRecordWrite(benchmark::State& st) {
    Daemon& d = daemon_with(static_cast<int>(st.range(0)));
    ticket_table::TicketTable& table = *d.state->tickets;
    const std::string id = "tkt_working_" + std::to_string(st.range(0));
    table.insert(id, json::object{{"ticket_id", id},
                                  {"status", "OPEN"},
                                  {"exchange", kEntry},
                                  {"symbol", "WORKUSDT"},
                                  {"strategy", "maker"},
                                  {"target_position", 1.5},
                                  {"init_position", 0.0},
                                  {"executed_position", 0.0},
                                  {"time_constraint_ms", 300000},
                                  {"start_time_ms", utils::now_ms()},
                                  {"last_update_time_ms", utils::now_ms()},
                                  {"is_expired", false},
                                  {"cancel_reason", nullptr}});
    double executed = 0.0;
    for (auto _ : st) {
        executed += 0.001;
        table.update(id, [&](json::object& r) {
            r["executed_position"] = executed;
            r["last_update_time_ms"] = utils::now_ms();
        });
    }
    // Ended, so that the requests measured after it find no working ticket.
    table.update(id, [](json::object& r) { r["status"] = "COMPLETE"; });
    st.counters["records"] = static_cast<double>(table.size());
}

void BM_TicketPlace(benchmark::State& st) {
    run(st, [](Daemon& d) { return place_line(d.placed++); });
}

// The reads first: the placements measured last add to their table.
BENCHMARK(BM_FinishedTicketMemory)->Arg(20000)->Iterations(1);
BENCHMARK(BM_SystemStatus)->Arg(0)->Arg(50)->Arg(20000)->Iterations(2000)->UseRealTime();
BENCHMARK(BM_TicketQuery50)->Arg(0)->Arg(50)->Arg(20000)->Iterations(2000)->UseRealTime();
BENCHMARK(BM_TicketCancelSymbolNoMatch)->Arg(0)->Arg(50)->Arg(20000)->Iterations(2000)->UseRealTime();
BENCHMARK(BM_ExecutorRecordWrite)->Arg(0)->Arg(20000);
BENCHMARK(BM_TicketPlace)->Arg(0)->Arg(50)->Arg(20000)->Iterations(1000)->UseRealTime();

}  // namespace
