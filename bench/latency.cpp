// Book ticker in → order frame out, as a trader sees it. A venue stand-in in this process
// (REST answers, and WebSocket on loopback for the market stream and order entry) writes one
// book-ticker frame and reads, on the order-entry socket, the order frame the executor sends
// back; the real binance_v1 warm-up, event loop, handler, maker strategy, adapter and
// order-entry session sit in between. HMAC key. Runs named tls:0 use ws://; tls:1 use wss://
// with a throw-away CA trusted through SSL_CERT_FILE (REST, warm-up only, stays plain http).
// Each mode has its own executor and stand-in, built by its first run.
//
// The maker acts on its ticks and places at most one child per interval; here it is stepped
// on each book ticker of its symbol instead (interval 0, rate windows opened wide), and the
// stand-in refuses each order as a post-only cross, so every frame makes one fresh order.
//
// In the same run, alternating with the executor samples, the stand-in writes a frame to an
// echo client on loopback and reads it back: the raw WebSocket round trip, over TLS when the
// executor's connections are. The echo client is a coroutine on the executor's own runtime,
// served as the order path is (by the spinning loop, or by the runtime's threads without a
// spin), so both paths take the same socket hops and wake-ups; the difference of the two is
// the system's own cost (sys_*).
//
// By default the stand-in's reads block in the kernel, as a venue's would: only the executor's
// loop spins (it does while it has work). The stand-in's wake-up on reading the answer is in
// both paths alike. LATENCY_SPIN=1 makes the stand-in's reads on a measured path busy-poll
// their socket instead, on a core of its own (counter spin).
//
// sys_* are percentiles of e2e - raw taken per sample (each order beside the echo that
// follows it), not the difference of two percentiles, which need not be any sample's cost.
//
// allocs_* count the heap allocations the executor's loop thread makes from the moment the
// stand-in writes the book ticker until it has read the order frame (the hot path runs on
// that thread while the executor has work): the most any one order made, and the share of
// orders with none. What the loop does meanwhile for other events (a clock tick starting the
// 5-second account poll, a snapshot arriving) is not the order's and is counted apart:
// beside_allocs_max, and beside_pct, the share of orders during which it allocated. Each
// executor first places orders for twice as long as the order table keeps closed ones, so
// the samples see a table at its working size that sheds as many orders as it takes, not
// one that only grows. An order's window opens once the loop has handled the answer to the
// order before it, which a busy machine can delay: that answer's handling is not the order's. LATENCY_ALLOC_TRACE=1 prints the call stacks
// of the allocations of the measured order that made the most, at exit.
//
// Core budget: the run takes the cores taskset gives it and pins its threads to them, the
// executor's loop alone on the first (with CORVANITE_SPIN_US=0 the executor's other threads
// with it), the rest on the others (see CorePlan): two cores, three with LATENCY_SPIN=1. It prints the plan and the threads by name with the cores each may run
// on; the counters threads, cores and pinned repeat it. CORVANITE_SPIN_US sets the loop's spin
// (0: no spin, the runtime's threads carry the network).
//
// Idle CPU is the process's CPU time (getrusage) over 3 s with the executor up and no ticket
// (idle) or one open ticket and no frames (armed), taken before the echo starts.
//
// The warm-up waits for second 10 of a minute before it fetches bars, so each mode's first
// run can take up to a minute. LATENCY_SAMPLES scales the sample counts (default 1);
// LATENCY_DUMP=file appends each sample (e2e, raw, allocations, stages) as a line of text.
// The counting operator new below pairs with free(); GCC cannot see that they match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <dirent.h>
#include <execinfo.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <benchmark/benchmark.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "exchange_lib/utils/stage_probe.hpp"
#include "executor/ticket_executor/init.hpp"
#include "executor/ticket_executor/ticket_executor.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/pki.hpp"
#include "tests/support/server_loop.hpp"
#include "tests/support/temp_env.hpp"
#include "tests/support/ws_server.hpp"

// ---- heap allocations on the executor's loop thread ------------------------------------------

namespace {
std::atomic<std::uint64_t> g_loop_allocs{0};
std::atomic<std::uint64_t> g_beside_allocs{0};
thread_local bool t_count_allocs = false;
thread_local bool t_beside = false;  // the loop handles an event that is not an order's
// The venue's answers to measured orders that the loop has handled: the next order's window
// opens only once the last one is, or a late answer's handling would count as the next order's.
std::atomic<std::uint64_t> g_answers_handled{0};

// LATENCY_ALLOC_TRACE=1: the call stacks of the loop thread's allocations inside measured
// orders (the first kTraces of each order) are taken, those of the order that made the most
// are kept and printed at exit, to find where one comes from.
constexpr std::size_t kTraces = 64, kTraceDepth = 24;
std::atomic<bool> g_trace_window{false};
std::array<std::array<void*, kTraceDepth>, kTraces> g_traces{};
std::array<int, kTraces> g_trace_depth{};
std::atomic<std::size_t> g_trace_count{0};
thread_local bool t_in_trace = false;

void trace_alloc() {
    if (t_in_trace || !g_trace_window.load(std::memory_order_relaxed)) return;
    const std::size_t i = g_trace_count.fetch_add(1, std::memory_order_relaxed);
    if (i >= kTraces) return;
    t_in_trace = true;  // backtrace() may allocate on its first call
    g_trace_depth[i] = backtrace(g_traces[i].data(), static_cast<int>(kTraceDepth));
    t_in_trace = false;
}

// The worst order's stacks so far.
std::array<std::array<void*, kTraceDepth>, kTraces> g_worst{};
std::array<int, kTraces> g_worst_depth{};
std::size_t g_worst_count = 0;
std::uint64_t g_worst_allocs = 0;

// After each measured order: its stacks are kept when it made more allocations than any before.
void keep_if_worst(std::uint64_t allocs) {
    const std::size_t n = std::min(g_trace_count.exchange(0), kTraces);
    if (allocs <= g_worst_allocs || n == 0) return;
    g_worst_allocs = allocs;
    g_worst_count = n;
    g_worst = g_traces;
    g_worst_depth = g_trace_depth;
}

void print_traces() {
    if (g_worst_count > 0) std::fprintf(stderr, "---- worst order: %llu allocations\n", (unsigned long long)g_worst_allocs);
    for (std::size_t i = 0; i < g_worst_count; ++i) {
        std::fprintf(stderr, "---- allocation %zu\n", i);
        backtrace_symbols_fd(g_worst[i].data(), g_worst_depth[i], 2);
    }
}

void* counted_alloc(std::size_t n, std::size_t align = 0) {
    if (t_count_allocs && t_beside) {
        g_beside_allocs.fetch_add(1, std::memory_order_relaxed);
    } else if (t_count_allocs) {
        g_loop_allocs.fetch_add(1, std::memory_order_relaxed);
        trace_alloc();
    }
    if (n == 0) n = 1;
    void* p = align > alignof(std::max_align_t) ? std::aligned_alloc(align, (n + align - 1) / align * align)
                                                : std::malloc(n);
    return p;
}
}  // namespace

void* operator new(std::size_t n) {
    if (void* p = counted_alloc(n)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
    if (void* p = counted_alloc(n)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t n, std::align_val_t a) {
    if (void* p = counted_alloc(n, static_cast<std::size_t>(a))) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) {
    if (void* p = counted_alloc(n, static_cast<std::size_t>(a))) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return counted_alloc(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return counted_alloc(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

using namespace corvanite;
namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
using Clock = std::chrono::steady_clock;
using test_support::HttpResponse;
using test_support::HttpServer;
using test_support::WsServer;
namespace probe = corvanite::utils::stage_probe;

// The events an order's way is made of: its market frame, and the answers and updates of
// orders. Anything else the loop handles is another duty.
bool of_an_order(const events::ExecutorEvent& e) {
    return std::holds_alternative<events::ev::MarketData>(e) || std::holds_alternative<events::ev::OrderResponse>(e) ||
           std::holds_alternative<events::ev::PlaceOrderError>(e) ||
           std::holds_alternative<events::ev::CancelOrderError>(e) ||
           std::holds_alternative<events::ev::ModifyOrderError>(e) || std::holds_alternative<events::ev::OrderUpdate>(e) ||
           std::holds_alternative<events::ev::OrderFill>(e);
}

bool trace_allocs() {
    const char* s = std::getenv("LATENCY_ALLOC_TRACE");
    return s != nullptr && std::string_view(s) == "1";
}

bool spin_reads() {
    const char* s = std::getenv("LATENCY_SPIN");
    return s != nullptr && std::string_view(s) == "1";
}

// ---- the core budget ---------------------------------------------------------------------------

// The cores a set allows, as "0-3,6".
std::string core_list(const cpu_set_t& set) {
    std::string out;
    for (int c = 0; c < CPU_SETSIZE; ++c) {
        if (!CPU_ISSET(c, &set)) continue;
        int last = c;
        while (last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &set)) ++last;
        if (!out.empty()) out += ',';
        out += std::to_string(c);
        if (last > c) out += "-" + std::to_string(last);
        c = last;
    }
    return out;
}

// Where the threads run. The executor's loop spins on a core of its own, the first the process
// may use; every other thread (the stand-in, the venue's accept and drain threads, the REST
// stand-in, the executor's runtime, tick, clock and signal threads) shares the rest. With
// CORVANITE_SPIN_US=0 the loop does not spin and hands each frame and order on through its
// runtime's threads: the executor's threads all share its core, so those hand-offs are the
// executor's own wake-ups, not a wake-up of an idle core that only the rig's layout causes.
// With LATENCY_SPIN=1 the stand-in spins on a core of its own too. Left to the kernel, the
// woken stand-in or the tick thread may land on the loop's core and hold up the order it is
// writing until the scheduler turns back to the loop; pinned, the figures mean the same on any
// machine that gives the run that many cores. With fewer the threads stay where the kernel puts
// them and the budget says so.
struct CorePlan {
    bool pinned = false;
    int needed = 0;
    int have = 0;
    int loop = -1;
    int stand_in = -1;       // LATENCY_SPIN=1 only
    bool loop_spins = true;  // false: the executor's threads join the loop's core
    cpu_set_t given{};       // the cores the process was started on
    cpu_set_t rest{};
};

cpu_set_t one_core(int c) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(c, &set);
    return set;
}

// `tid` 0: the calling thread.
void pin(pid_t tid, const cpu_set_t& set) {
    if (sched_setaffinity(tid, sizeof set, &set) != 0) std::perror("sched_setaffinity");
}

CorePlan plan_cores(bool spin) {
    CorePlan plan;
    const auto hot_spin = ticket_executor::hot_spin_from_env(std::getenv("CORVANITE_SPIN_US"));
    plan.loop_spins = !hot_spin || hot_spin->count() > 0;
    cpu_set_t& own = plan.given;
    CPU_ZERO(&own);
    if (sched_getaffinity(0, sizeof own, &own) != 0) return plan;
    std::vector<int> cores;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &own)) cores.push_back(c);
    plan.needed = spin ? 3 : 2;
    plan.have = static_cast<int>(cores.size());
    if (plan.have < plan.needed) {
        plan.rest = own;
        return plan;
    }
    std::size_t next = 0;
    plan.loop = cores[next++];
    if (spin) plan.stand_in = cores[next++];
    CPU_ZERO(&plan.rest);
    for (; next < cores.size(); ++next) CPU_SET(cores[next], &plan.rest);
    plan.pinned = true;
    return plan;
}

// Puts every thread of the process but the loop on the plan's rest, or on the loop's core
// where the loop does not spin and the thread is the executor's (named cv-...).
void pin_others(const CorePlan& plan, pid_t loop) {
    if (!plan.pinned) return;
    DIR* d = opendir("/proc/self/task");
    if (d == nullptr) return;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const pid_t tid = std::atoi(e->d_name);
        if (tid == loop) continue;
        std::string name;
        std::getline(std::ifstream(std::string("/proc/self/task/") + e->d_name + "/comm"), name);
        pin(tid, !plan.loop_spins && name.starts_with("cv-") ? one_core(plan.loop) : plan.rest);
    }
    closedir(d);
}

std::string plan_text(const CorePlan& plan) {
    if (!plan.pinned)
        return "unpinned: needs " + std::to_string(plan.needed) + " cores, has " + std::to_string(plan.have);
    std::string out = (plan.loop_spins ? "loop on " : "executor on ") + std::to_string(plan.loop);
    if (plan.stand_in >= 0) out += ", stand-in on " + std::to_string(plan.stand_in);
    return out + ", the rest on " + core_list(plan.rest);
}

// What the figures ran on: the process's threads by name, each name's count and the cores its
// threads may use, and the cores the machine has. Figures from two machines compare only
// under the same budget.
struct CoreBudget {
    int threads = 0;
    int cores = 0;  // the process may use
    std::string text;
};

CoreBudget core_budget(const cpu_set_t& own) {
    CoreBudget b;
    b.cores = CPU_COUNT(&own);
    std::map<std::string, std::pair<int, std::string>> by_name;  // name -> (count, cores)
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::string name;
            std::getline(std::ifstream(std::string("/proc/self/task/") + e->d_name + "/comm"), name);
            cpu_set_t set;
            CPU_ZERO(&set);
            const std::string cores = sched_getaffinity(std::atoi(e->d_name), sizeof set, &set) == 0 ? core_list(set) : "?";
            auto& [count, where] = by_name[name];
            ++count;
            if (where.empty()) where = cores;
            else if (where.find(cores) == std::string::npos) where += " / " + cores;
            ++b.threads;
        }
        closedir(d);
    }
    b.text = std::to_string(b.threads) + " threads on " + std::to_string(b.cores) + " of " +
             std::to_string(std::thread::hardware_concurrency()) + " cores (" + core_list(own) + "):";
    for (const auto& [name, v] : by_name) b.text += " " + name + " x" + std::to_string(v.first) + " [" + v.second + "]";
    return b;
}

// ---- a socket that can busy-poll --------------------------------------------------------------

// A TCP socket as a Beast/Asio stream layer. Once spin(true), its reads and writes poll the
// socket until it is ready instead of sleeping in the kernel; a poll that sees nothing for
// 30 s fails with timed_out so a broken path ends the run instead of hanging it.
class SpinSocket {
public:
    using executor_type = tcp::socket::executor_type;
    using lowest_layer_type = tcp::socket::lowest_layer_type;

    explicit SpinSocket(tcp::socket s) : sock_(std::move(s)) {}

    executor_type get_executor() { return sock_.get_executor(); }
    lowest_layer_type& lowest_layer() { return sock_.lowest_layer(); }
    const lowest_layer_type& lowest_layer() const { return sock_.lowest_layer(); }
    tcp::socket& socket() { return sock_; }
    void spin(bool on) { sock_.non_blocking(on); }

    template <class Buffers>
    std::size_t read_some(const Buffers& b, error_code& ec) {
        return poll([&] { return sock_.read_some(b, ec); }, ec);
    }
    template <class Buffers>
    std::size_t write_some(const Buffers& b, error_code& ec) {
        return poll([&] { return sock_.write_some(b, ec); }, ec);
    }
    template <class Buffers>
    std::size_t read_some(const Buffers& b) {
        return or_throw([&](error_code& ec) { return read_some(b, ec); });
    }
    template <class Buffers>
    std::size_t write_some(const Buffers& b) {
        return or_throw([&](error_code& ec) { return write_some(b, ec); });
    }

private:
    template <class Op>
    std::size_t poll(Op op, error_code& ec) {
        Clock::time_point give_up{};
        for (std::uint32_t i = 1;; ++i) {
            const std::size_t n = op();
            if (ec != asio::error::would_block) return n;
            if ((i & 0xfffu) != 0) continue;
            const auto now = Clock::now();
            if (give_up == Clock::time_point{}) give_up = now + std::chrono::seconds(30);
            if (now > give_up) {
                ec = asio::error::timed_out;
                return 0;
            }
        }
    }
    template <class Op>
    static std::size_t or_throw(Op op) {
        error_code ec;
        const std::size_t n = op(ec);
        if (ec) throw boost::system::system_error(ec);
        return n;
    }

    tcp::socket sock_;
};

// Beast closes a connection through this, found by argument-dependent lookup.
void teardown(beast::role_type role, SpinSocket& s, error_code& ec) {
    error_code ignored;
    s.socket().non_blocking(false, ignored);  // the closing read waits for the peer's end
    websocket::teardown(role, s.socket(), ec);
}

using PlainWs = websocket::stream<SpinSocket>;
using TlsWs = websocket::stream<ssl::stream<SpinSocket>>;

// One end of a loopback WebSocket connection, plain or over TLS, used synchronously.
class WsEnd {
    // Defined first: a deduced return type must be seen before its use.
    template <class F>
    decltype(auto) with(F&& f) {
        if (auto* p = std::get_if<PlainWs>(&ws_)) return f(*p);
        return f(std::get<TlsWs>(ws_));
    }
    SpinSocket& lowest() {
        if (auto* p = std::get_if<PlainWs>(&ws_)) return p->next_layer();
        return std::get<TlsWs>(ws_).next_layer().next_layer();
    }

public:
    WsEnd(tcp::socket sock, ssl::context* tls) {
        error_code ec;
        sock.set_option(tcp::no_delay(true), ec);
        if (tls != nullptr)
            ws_.emplace<TlsWs>(std::move(sock), *tls);
        else
            ws_.emplace<PlainWs>(std::move(sock));
    }

    // Server side: the TLS hand-shake if any, then the upgrade. Gives the request target.
    std::optional<std::string> accept() {
        return with([](auto& ws) -> std::optional<std::string> {
            error_code ec;
            if constexpr (std::is_same_v<std::decay_t<decltype(ws)>, TlsWs>) {
                ws.next_layer().handshake(ssl::stream_base::server, ec);
                if (ec) return std::nullopt;
            }
            beast::flat_buffer buf;
            http::request<http::string_body> req;
            http::read(ws.next_layer(), buf, req, ec);
            if (!ec) ws.accept(req, ec);
            if (ec) return std::nullopt;
            return std::string(req.target());
        });
    }

    std::string read(error_code& ec) {
        buf_.clear();
        with([&](auto& ws) { return ws.read(buf_, ec); });
        return ec ? std::string() : beast::buffers_to_string(buf_.data());
    }
    std::string read() {
        error_code ec;
        std::string text = read(ec);
        if (ec) throw std::runtime_error("stand-in read: " + ec.message());
        return text;
    }
    void write(std::string_view text, error_code& ec) {
        with([&](auto& ws) {
            ws.text(true);
            return ws.write(asio::buffer(text.data(), text.size()), ec);
        });
    }
    void write(std::string_view text) {
        error_code ec;
        write(text, ec);
        if (ec) throw std::runtime_error("stand-in write: " + ec.message());
    }

    void spin(bool on) { lowest().spin(on); }
    tcp::socket& socket() { return lowest().socket(); }

private:
    std::variant<std::monostate, PlainWs, TlsWs> ws_;
    beast::flat_buffer buf_;
};

// ---- venue stand-in ------------------------------------------------------------------------

// Accepts WebSocket connections on one loopback port (over TLS when given a context) and
// keeps each whose target contains one of `wanted`; the bench thread then reads and writes
// them synchronously. Any other (the user stream, which shares the market stream's host) is
// read on a thread of its own until it closes, so its pings and close are answered like a
// venue's.
class SyncWsPort {
public:
    SyncWsPort(std::vector<std::string> wanted, ssl::context* tls)
        : wanted_(std::move(wanted)),
          tls_(tls),
          acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        thread_ = std::thread([this] {
            pthread_setname_np(pthread_self(), "venue-accept");
            accept_loop();
        });
    }
    ~SyncWsPort() {
        error_code ec;
        // Closing alone does not end an accept blocked on another thread.
        ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
        acceptor_.close(ec);
        {
            std::lock_guard lock(mutex_);
            for (auto& [target, ws] : conns_) ws->socket().close(ec);
            for (auto& ws : drained_) ws->socket().shutdown(tcp::socket::shutdown_both, ec);
        }
        thread_.join();
        for (auto& t : drains_) t.join();
    }

    std::string url() const {
        return std::string(tls_ != nullptr ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port());
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

    // The first connection whose target contains `part`; throws after 60 s.
    WsEnd& wait_for(std::string_view part) {
        std::unique_lock lock(mutex_);
        WsEnd* found = nullptr;
        const bool ok = cv_.wait_for(lock, std::chrono::seconds(60), [&] {
            for (auto& [target, ws] : conns_)
                if (target.find(part) != std::string::npos) return (found = ws.get()) != nullptr;
            return false;
        });
        if (!ok) throw std::runtime_error("no connection for " + std::string(part));
        return *found;
    }

    // The newest connection whose target contains `part`, if any: a stream that reconnected
    // is written on its new connection.
    WsEnd* latest(std::string_view part) {
        std::lock_guard lock(mutex_);
        for (auto it = conns_.rbegin(); it != conns_.rend(); ++it)
            if (it->first.find(part) != std::string::npos) return it->second.get();
        return nullptr;
    }

private:
    void accept_loop() {
        for (;;) {
            tcp::socket sock(io_);
            error_code ec;
            acceptor_.accept(sock, ec);
            if (ec) return;
            auto ws = std::make_unique<WsEnd>(std::move(sock), tls_);
            auto target = ws->accept();
            if (!target) continue;
            if (std::none_of(wanted_.begin(), wanted_.end(),
                             [&](const std::string& w) { return target->find(w) != std::string::npos; })) {
                auto shared = std::shared_ptr<WsEnd>(std::move(ws));
                std::lock_guard lock(mutex_);
                drained_.push_back(shared);
                drains_.emplace_back([ws = std::move(shared)] {
                    pthread_setname_np(pthread_self(), "venue-drain");
                    error_code e;
                    while (!e) (void)ws->read(e);
                });
                continue;
            }
            std::lock_guard lock(mutex_);
            conns_.emplace_back(std::move(*target), std::move(ws));
            cv_.notify_all();
        }
    }

    std::vector<std::string> wanted_;
    ssl::context* tls_;
    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::thread thread_;
    std::vector<std::thread> drains_;
    std::vector<std::shared_ptr<WsEnd>> drained_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::pair<std::string, std::unique_ptr<WsEnd>>> conns_;
};

// The text of `"key":"..."` in a flat JSON frame.
std::string field(const std::string& frame, std::string_view key) {
    const std::string k = "\"" + std::string(key) + "\":\"";
    const auto at = frame.find(k);
    if (at == std::string::npos) return {};
    const auto start = at + k.size();
    return frame.substr(start, frame.find('"', start) - start);
}

std::string ticker_frame(std::uint64_t n) {
    const std::string bid = std::to_string(50000 + n % 7) + ".10";
    return R"({"stream":"btcusdt@bookTicker","data":{"e":"bookTicker","u":)" + std::to_string(1000 + n) +
           R"(,"E":1702555540012,"T":1702555540010,"s":"BTCUSDT","b":")" + bid +
           R"(","B":"3.512","a":")" + std::to_string(50001 + n % 7) + R"(.20","A":"0.104"}})";
}

void route_rest(HttpServer& venue) {
    venue.route("GET", "/fapi/v1/exchangeInfo",
                HttpResponse::json(200, R"({"timezone":"UTC","serverTime":1718000000000,"rateLimits":[],)"
                                        R"("exchangeFilters":[],"symbols":[{"symbol":"BTCUSDT","pair":"BTCUSDT",)"
                                        R"("contractType":"PERPETUAL","deliveryDate":4133404800000,)"
                                        R"("onboardDate":1569398400000,"status":"TRADING","baseAsset":"BTC",)"
                                        R"("quoteAsset":"USDT","marginAsset":"USDT","pricePrecision":2,)"
                                        R"("quantityPrecision":3,"filters":[{"filterType":"PRICE_FILTER",)"
                                        R"("maxPrice":"4529764","minPrice":"0.10","tickSize":"0.10"},)"
                                        R"({"filterType":"LOT_SIZE","maxQty":"1000","minQty":"0.001","stepSize":"0.001"},)"
                                        R"({"filterType":"MARKET_LOT_SIZE","maxQty":"120","minQty":"0.001","stepSize":"0.001"},)"
                                        R"({"filterType":"MIN_NOTIONAL","notional":"100"}]}]})"));
    venue.route("GET", "/fapi/v1/ticker/bookTicker",
                HttpResponse::json(200, R"([{"symbol":"BTCUSDT","bidPrice":"50000.10","bidQty":"3.456",)"
                                        R"("askPrice":"50000.20","askQty":"0.812","time":1718000000123,"lastUpdateId":1}])"));
    venue.route("GET", "/fapi/v1/continuousKlines",
                HttpResponse::json(200, R"([[1717999920000,"50000.1","50000.2","50000.0","50000.1","105.4",1717999979999,)"
                                        R"("7064.3",1893,"52.1","3491.9","0"]])"));
    venue.route("GET", "/fapi/v3/balance",
                HttpResponse::json(200, R"([{"accountAlias":"SgsR","asset":"USDT","balance":"100000",)"
                                        R"("crossWalletBalance":"100000","crossUnPnl":"0","availableBalance":"100000",)"
                                        R"("maxWithdrawAmount":"100000","marginAvailable":true,"updateTime":1617939110373}])"));
    venue.route("GET", "/fapi/v3/positionRisk", HttpResponse::json(200, "[]"));
    venue.route("GET", "/fapi/v1/positionSide/dual", HttpResponse::json(200, R"({"dualSidePosition":false})"));
    venue.route("POST", "/fapi/v1/listenKey", HttpResponse::json(200, R"({"listenKey":"bench"})"));
    venue.set_default(HttpResponse::json(200, "{}"));
}

// ---- the maker, stepped on each book ticker -------------------------------------------------

class FrameDrivenMaker final : public ticket_executor::StrategyTable {
public:
    FrameDrivenMaker() {
        strategy::maker_l2::MakerL2Config config;
        config.maker_interval = 0;
        config.order_target_pos_ratio = 1e-6;  // every child at the minimum notional
        maker_.emplace(*strategy::maker_l2::MakerL2::create(config, 7));
    }
    bool empty() const override { return false; }
    bool contains(primitives::Strategy kind) const override { return kind == primitives::Strategy::MakerL2; }
    void ensure(primitives::Strategy) override {}
    void remove(primitives::Strategy) override {}
    void step(primitives::Strategy, ticket_executor::StrategyInputs& in, const events::ExecutorEvent& event) override {
        const auto* md = std::get_if<events::ev::MarketData>(&event);
        if (md == nullptr || !std::holds_alternative<primitives::BookTicker>(md->msg.payload)) return;
        order_manager::OrderContext orders(in.orders, in.api, in.dry_run);
        strategy::StrategyContext ctx{in.now_ms, in.signals, in.positions, in.market, in.tickets.entries(),
                                      orders,    in.exchange, primitives::Strategy::MakerL2};
        maker_->execute_for_symbol(ctx, tick_);
    }

private:
    std::optional<strategy::maker_l2::MakerL2> maker_;
    const events::ExecutorEvent tick_{events::ev::TimeTick{events::TickLevel::Ms100}};
};

// ---- the rig ---------------------------------------------------------------------------------

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Share of one core the whole process used over `d`.
double cpu_share(std::chrono::milliseconds d) {
    const double c0 = cpu_seconds();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(d);
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    return (cpu_seconds() - c0) / wall;
}

// The throw-away CA and both sides' TLS contexts; nothing with TLS off. While it lives,
// SSL_CERT_FILE names the CA, so the executor's clients trust it as they would the system's.
struct TlsSetup {
    explicit TlsSetup(bool on) {
        if (!on) return;
        dir.emplace("corvanite-bench");
        const auto pki = test_support::make_test_pki(dir->path(), {"127.0.0.1"});
        files = test_support::TlsFiles{pki.server_cert.string(), pki.server_key.string()};
        server = test_support::detail::make_server_tls(files->cert_file, files->key_file);
        client = std::make_unique<ssl::context>(ssl::context::tls_client);
        client->load_verify_file(pki.ca_cert.string());
        trust.emplace("SSL_CERT_FILE", pki.ca_cert.string());
    }

    std::optional<test_support::TempDir> dir;
    std::optional<test_support::TlsFiles> files;
    std::shared_ptr<ssl::context> server;
    std::unique_ptr<ssl::context> client;
    std::optional<test_support::ScopedEnv> trust;
};

// The client end of the raw round trip: reads a message and writes it back, as a coroutine on
// the executor's own runtime. It is served where and as the order path is: by the spinning
// loop's poll with no thread woken, or with CORVANITE_SPIN_US=0 by the runtime's threads; so
// raw holds the same socket hops and the same wake-up of the stand-in as e2e, and sys only
// what the executor adds.
using PlainEchoWs = websocket::stream<tcp::socket>;
using TlsEchoWs = websocket::stream<ssl::stream<tcp::socket>>;

template <class Ws>
asio::awaitable<void> echo_on(std::unique_ptr<Ws> ws) {
    beast::flat_buffer buf;
    for (;;) {
        auto [ec, n] = co_await ws->async_read(buf, asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        ws->text(ws->got_text());
        std::tie(ec, n) = co_await ws->async_write(buf.data(), asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        buf.consume(buf.size());
    }
}

// Taken once, before any thread is pinned: the cores the run was given.
const CorePlan& core_plan() {
    static const CorePlan plan = plan_cores(spin_reads());
    return plan;
}

struct Rig {
    const bool tls;
    const bool spin = spin_reads();
    const CorePlan& plan = core_plan();
    std::atomic<pid_t> loop_tid{0};
    TlsSetup certs;
    HttpServer rest;
    std::unique_ptr<WsServer> others;  // user stream and anything else the executor opens
    SyncWsPort streams;
    SyncWsPort order_entry;
    events::EventSender tx;
    std::optional<ticket_executor::init::Executor> exec;
    std::thread loop;
    WsEnd* market = nullptr;
    WsEnd* orders = nullptr;
    WsEnd* echo_server = nullptr;
    CoreBudget budget;
    double idle_cpu = 0;
    double armed_cpu = 0;
    std::uint64_t frames = 0;
    std::uint64_t last_allocs = 0;
    std::uint64_t last_beside = 0;
    std::uint64_t answers_sent = 0;  // answers written to the loop's orders
    // The last order's stage stamps as offsets (µs) from the ticker's write; empty when one
    // is missing or out of order (a candle frame passed the stream in between).
    std::optional<std::array<double, probe::kStages + 1>> last_stages;
    Clock::time_point last_candle{};
    bool settled = false;
    bool tracing = false;  // keep the stacks of measured orders' allocations

    explicit Rig(bool tls_on)
        : tls(tls_on),
          certs(tls_on),
          others(certs.files ? std::make_unique<WsServer>(*certs.files) : std::make_unique<WsServer>()),
          streams({"bookTicker", "/market/", "/echo"}, certs.server.get()),
          order_entry({"/"}, certs.server.get()) {
        const char* level = std::getenv("LATENCY_LOG");  // "trace" shows each step's time
        log::add_directive(level != nullptr ? level : "error");
        for (auto key : endpoints::keys()) {
            const std::string k(key);
            if (!k.starts_with("binance.") && k != "service.base") continue;
            std::string url = others->url();
            if (k.ends_with(".rest") || k == "service.base") url = rest.url();
            if (k == "binance.futures.ws_stream") url = streams.url();
            if (k == "binance.futures.ws_api") url = order_entry.url();
            (void)endpoints::set_override(k, url);
        }
        route_rest(rest);

        auto [etx, erx] = events::event_channel();
        tx = etx;
        public_config::ExchangeCredentials creds;
        creds.api_key = "bench-key";
        creds.api_secret = "2b5eb11e18796d12d88f13dc27dbbd02c2cc51ff7059765ed9821957d82bb4d9";
        daemon::ExecutorContext ctx{"binance-futures", creds, etx, std::move(erx),
                                    std::make_shared<ticket_table::TicketTable>(),
                                    daemon::ReadyHandle{"binance-futures", std::make_shared<daemon::Readiness>()}};
        auto made = ticket_executor::init::init_executor(ctx);
        if (!made) {
            endpoints::reset();
            throw std::runtime_error("warm-up failed: " + made.error());
        }
        exec.emplace(std::move(*made));
        auto& record = *exec->record;
        record.strategies = std::make_unique<FrameDrivenMaker>();
        record.api.admission().window_10s_limit = ~std::uint64_t{0} / 2;
        record.api.admission().window_1m_limit = ~std::uint64_t{0} / 2;
        probe::g_on.store(true, std::memory_order_relaxed);
        loop = std::thread([this, &record] {
            pthread_setname_np(pthread_self(), "exec-loop");
            loop_tid = gettid();
            if (plan.pinned) pin(0, one_core(plan.loop));
            t_count_allocs = true;
            auto bound = ticket_executor::bind_loop(record);
            bound.hooks.handle_event = [inner = std::move(bound.hooks.handle_event)](events::ExecutorEvent& e) {
                t_beside = !of_an_order(e);
                const bool answer = std::holds_alternative<events::ev::PlaceOrderError>(e);
                auto action = inner(e);
                t_beside = false;
                if (answer) g_answers_handled.fetch_add(1, std::memory_order_release);
                return action;
            };
            (void)ticket_executor::run_loop(std::move(bound));
        });
        try {
            arm();
        } catch (...) {
            stop();
            throw;
        }
    }

    ~Rig() { stop(); }

    void arm() {
        market = &streams.wait_for("bookTicker");
        orders = &order_entry.wait_for("/");
        orders->spin(spin);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        idle_cpu = cpu_share(std::chrono::seconds(3));

        tx.send(events::ev::NewTicket{{"bench-1", primitives::Symbol{"btc", "usdt"}, primitives::Strategy::MakerL2,
                                       1000.0, 24 * 3600 * 1000, utils::now_ms()}});
        // The first order confirms the whole path works.
        (void)one_order();
        // The threads the loop started (tick, clock, signal) were born on its core.
        pin_others(plan, loop_tid.load());
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        armed_cpu = cpu_share(std::chrono::seconds(3));
        // After the CPU figures, which count the executor alone.
        start_echo();
        budget = core_budget(plan.given);
        const char* spin_us = std::getenv("CORVANITE_SPIN_US");
        std::fprintf(stderr, "core budget (tls %d, loop spin %s us, rig reads %s; %s): %s\n", tls ? 1 : 0,
                     spin_us != nullptr ? spin_us : "default", spin ? "spin" : "block", plan_text(plan).c_str(),
                     budget.text.c_str());
    }

    void stop() {
        tx.send(events::ev::Shutdown{});
        if (loop.joinable()) loop.join();
        exec.reset();
        error_code ec;
        endpoints::reset();
    }

    // The echo's client end runs on the executor's own runtime (see echo_on).
    void start_echo() {
        tcp::socket sock(exec->runtime->ex());
        sock.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), streams.port()));
        sock.set_option(tcp::no_delay(true));
        const auto ex = exec->runtime->ex();
        if (certs.client) {
            auto ws = std::make_unique<TlsEchoWs>(std::move(sock), *certs.client);
            ws->next_layer().set_verify_mode(ssl::verify_peer);
            ws->next_layer().set_verify_callback(ssl::host_name_verification("127.0.0.1"));
            ws->next_layer().handshake(ssl::stream_base::client);
            ws->handshake("127.0.0.1", "/echo");
            asio::co_spawn(ex, echo_on(std::move(ws)), asio::detached);
        } else {
            auto ws = std::make_unique<PlainEchoWs>(std::move(sock));
            ws->handshake("127.0.0.1", "/echo");
            asio::co_spawn(ex, echo_on(std::move(ws)), asio::detached);
        }
        echo_server = &streams.wait_for("/echo");
        echo_server->spin(spin);
        if (plan.pinned && spin) pin(0, one_core(plan.stand_in));
    }

    // Writes the next book ticker and reads the order frame it causes; answers the order
    // as a post-only cross afterwards. Gives the time from write to read.
    Clock::duration one_order() {
        keep_candles_fresh();
        wait_answers_handled();
        const std::string frame = ticker_frame(++frames);
        market = streams.latest("bookTicker");
        for (auto& stamp : probe::g_stamps) stamp.store(0, std::memory_order_relaxed);
        const std::uint64_t a0 = g_loop_allocs.load(std::memory_order_relaxed);
        const std::uint64_t b0 = g_beside_allocs.load(std::memory_order_relaxed);
        g_trace_window.store(tracing, std::memory_order_relaxed);
        const auto t0 = Clock::now();
        market->write(frame);
        std::string got;
        do {
            got = orders->read();
        } while (got.find("order.place") == std::string::npos);
        const auto t1 = Clock::now();
        last_allocs = g_loop_allocs.load(std::memory_order_relaxed) - a0;
        last_beside = g_beside_allocs.load(std::memory_order_relaxed) - b0;
        g_trace_window.store(false, std::memory_order_relaxed);
        if (tracing) keep_if_worst(last_allocs);
        take_stages(t0, t1);
        const std::string reply = R"({"id":")" + field(got, "id") +
                                  R"(","status":400,"error":{"code":-5022,"msg":"Due to the order could not be )"
                                  R"(executed as maker, the Post Only order will be rejected. The order will not )"
                                  R"(be recorded in the order history"}})";
        orders->write(reply);
        ++answers_sent;
        return t1 - t0;
    }

    // Until the loop has handled the answer to the last order (its session reads the frame and
    // the loop takes the refusal on the same thread): on a busy machine that can run late.
    void wait_answers_handled() {
        const auto give_up = Clock::now() + std::chrono::seconds(1);
        while (g_answers_handled.load(std::memory_order_acquire) < answers_sent && Clock::now() < give_up)
            std::this_thread::yield();
    }

    // The stamps of the order just read, once its write has completed on the loop's side.
    void take_stages(Clock::time_point t0, Clock::time_point t1) {
        last_stages.reset();
        const auto give_up = Clock::now() + std::chrono::milliseconds(50);
        while (probe::g_stamps[probe::Written].load(std::memory_order_relaxed) == 0 && Clock::now() < give_up)
            std::this_thread::yield();
        const auto ns = [](Clock::time_point t) {
            return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
        };
        std::array<double, probe::kStages + 1> at{};
        std::int64_t prev = ns(t0);
        for (int s = 0; s < probe::kStages; ++s) {
            const std::int64_t v = probe::g_stamps[static_cast<std::size_t>(s)].load(std::memory_order_relaxed);
            if (v < prev) return;
            at[static_cast<std::size_t>(s)] = static_cast<double>(v - ns(t0)) / 1000.0;
            prev = v;
        }
        at[probe::kStages] = static_cast<double>(ns(t1) - ns(t0)) / 1000.0;
        last_stages = at;
    }

    // The stream counts a connection that says nothing for 30 s as dead and reconnects both;
    // a venue sends an unclosed candle every few hundred milliseconds.
    void keep_candles_fresh() {
        const auto now = Clock::now();
        if (now - last_candle < std::chrono::seconds(1)) return;
        last_candle = now;
        WsEnd* candles = streams.latest("/market/");
        if (candles == nullptr) return;
        static const std::string frame =
            R"({"stream":"btcusdt@kline_1m","data":{"e":"kline","E":1702555540012,"s":"BTCUSDT","k":{)"
            R"("t":1702555500000,"T":1702555559999,"s":"BTCUSDT","i":"1m","f":100,"L":200,"o":"50000.10",)"
            R"("c":"50001.10","h":"50002.10","l":"49999.10","v":"12.5","n":100,"x":false,"q":"625000.0",)"
            R"("V":"6.1","Q":"305000.0","B":"0"}}})";
        candles->write(frame);
    }

    // Orders at the given gap, once per executor, for two retention periods: after the first
    // the table sheds as many orders as it takes, but a second's sweep frees only what the
    // second before last retention took, so a second busier than that one still allocates
    // nodes; those come back for reuse only one retention later.
    void settle(std::chrono::microseconds gap) {
        if (settled) return;
        const auto until = Clock::now() + std::chrono::milliseconds(2 * order_manager::kClosedRetentionMs + 2500);
        while (Clock::now() < until) {
            (void)one_order();
            std::this_thread::sleep_for(gap);
        }
        settled = true;
    }

    Clock::duration one_echo() {
        static const std::string frame = ticker_frame(0);
        const auto t0 = Clock::now();
        echo_server->write(frame);
        (void)echo_server->read();
        return Clock::now() - t0;
    }
};

std::unique_ptr<Rig> g_rig;

// One executor at a time: a run in the other mode replaces the rig.
Rig& rig(bool tls) {
    if (g_rig && g_rig->tls != tls) g_rig.reset();
    if (!g_rig) {
        // Every thread the rig and the executor start inherits this; the loop moves itself.
        if (core_plan().pinned) pin(0, core_plan().rest);
        g_rig = std::make_unique<Rig>(tls);
    }
    return *g_rig;
}

double percentile(std::vector<double>& v, double p) {
    if (v.empty()) return 0;
    const auto k = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return v[k];
}

std::size_t scaled(std::int64_t n) {
    const char* s = std::getenv("LATENCY_SAMPLES");
    const double f = s != nullptr ? std::atof(s) : 1.0;
    return std::max<std::size_t>(10, static_cast<std::size_t>(static_cast<double>(n) * f));
}

// range(0): TLS off (0) or on (1); range(1): gap between frames in µs; range(2): samples.
void BM_BookTickerToOrder(benchmark::State& state) {
    Rig* r = nullptr;
    try {
        r = &rig(state.range(0) != 0);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
    const auto gap = std::chrono::microseconds(state.range(1));
    const std::size_t samples = scaled(state.range(2));
    std::vector<double> e2e, raw, sys, allocs, beside;
    // Per stage: time from the previous stamp (the ticker's write for the first; the stand-in's
    // read of the order frame after the last).
    std::array<std::vector<double>, probe::kStages + 1> stage;
    e2e.reserve(samples);
    raw.reserve(samples);
    sys.reserve(samples);
    allocs.reserve(samples);
    beside.reserve(samples);
    // LATENCY_DUMP=file: every sample as a line (index, e2e, raw, allocations, the stages).
    std::FILE* dump = nullptr;
    if (const char* path = std::getenv("LATENCY_DUMP")) dump = std::fopen(path, "a");
    for (auto _ : state) {
        try {
            if (r != nullptr) r->settle(gap);
            if (r != nullptr) r->tracing = trace_allocs();
            for (std::size_t i = 0; i < samples; ++i) {
                e2e.push_back(std::chrono::duration<double, std::micro>(r->one_order()).count());
                allocs.push_back(static_cast<double>(r->last_allocs));
                beside.push_back(static_cast<double>(r->last_beside));
                if (r->last_stages) {
                    double prev = 0;
                    for (std::size_t k = 0; k < stage.size(); ++k) {
                        stage[k].push_back((*r->last_stages)[k] - prev);
                        prev = (*r->last_stages)[k];
                    }
                }
                std::this_thread::sleep_for(gap / 2);
                raw.push_back(std::chrono::duration<double, std::micro>(r->one_echo()).count());
                sys.push_back(e2e.back() - raw.back());
                if (dump != nullptr) {
                    std::fprintf(dump, "%zu,%.3f,%.3f,%.0f", i, e2e.back(), raw.back(), allocs.back());
                    for (std::size_t k = 0; k < stage.size(); ++k) {
                        const double v = r->last_stages ? (*r->last_stages)[k] - (k ? (*r->last_stages)[k - 1] : 0) : -1;
                        std::fprintf(dump, ",%.3f", v);
                    }
                    std::fputc('\n', dump);
                }
                std::this_thread::sleep_for(gap / 2);
            }
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
        }
    }
    if (dump != nullptr) std::fclose(dump);
    if (r == nullptr || state.error_occurred()) return;
    const double ps[] = {0.5, 0.99, 0.999};
    const char* names[] = {"p50", "p99", "p999"};
    for (int i = 0; i < 3; ++i) {
        state.counters[std::string("e2e_") + names[i]] = percentile(e2e, ps[i]);
        state.counters[std::string("raw_") + names[i]] = percentile(raw, ps[i]);
        state.counters[std::string("sys_") + names[i]] = percentile(sys, ps[i]);
    }
    // to_read: write of the ticker to the stream's hands (kernel, wake-up or poll, TLS, the
    // WebSocket read); parse; to_loop: the hand-off to the executor's loop (none when the loop
    // runs the stream itself and takes the record within its send); decide: handler, strategy
    // and order manager until the request goes to an order-entry connection; hop: until that
    // connection's task takes it; build: the order frame; to_write: the pending entry and the
    // write turn; write: the write call to its completion (the bytes leave within the call,
    // the completion runs later); to_venue: from there to the stand-in's read of it (negative
    // when the stand-in read first).
    const char* stage_names[] = {"to_read", "parse", "to_loop", "decide", "hop", "build", "to_write", "write", "to_venue"};
    for (std::size_t k = 0; k < stage.size(); ++k) {
        state.counters[std::string("st_") + stage_names[k] + "_p50"] = percentile(stage[k], 0.5);
        state.counters[std::string("st_") + stage_names[k] + "_p99"] = percentile(stage[k], 0.99);
    }
    state.counters["st_samples"] = static_cast<double>(stage[0].size());
    state.counters["allocs_max"] = allocs.empty() ? 0 : *std::max_element(allocs.begin(), allocs.end());
    state.counters["allocs_zero_pct"] =
        allocs.empty() ? 0 : 100.0 * static_cast<double>(std::count(allocs.begin(), allocs.end(), 0.0)) /
                                 static_cast<double>(allocs.size());
    state.counters["beside_allocs_max"] = beside.empty() ? 0 : *std::max_element(beside.begin(), beside.end());
    state.counters["beside_pct"] =
        beside.empty() ? 0 : 100.0 * static_cast<double>(std::count_if(beside.begin(), beside.end(), [](double n) {
                                 return n > 0;
                             })) / static_cast<double>(beside.size());
    state.counters["samples"] = static_cast<double>(e2e.size());
    state.counters["threads"] = r->budget.threads;
    state.counters["cores"] = r->budget.cores;
    state.counters["pinned"] = r->plan.pinned ? 1 : 0;
    state.counters["spin"] = r->spin ? 1 : 0;
    state.counters["idle_cpu_pct"] = r->idle_cpu * 100;
    state.counters["armed_cpu_pct"] = r->armed_cpu * 100;
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) > 0) state.counters["load1"] = load[0];
}

BENCHMARK(BM_BookTickerToOrder)
    ->ArgNames({"tls", "gap_us", "samples"})
    ->Args({0, 1000, 10000})
    ->Args({0, 100000, 1000})
    ->Args({1, 1000, 10000})
    ->Args({1, 100000, 1000})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    g_rig.reset();
    print_traces();
    benchmark::Shutdown();
    return 0;
}
