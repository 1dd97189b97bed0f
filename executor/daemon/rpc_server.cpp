#include "executor/daemon/rpc_server.hpp"

#include <malloc.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <tuple>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/json.hpp>

#include "exchange_lib/config/public_config.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/runtime/select.hpp"
#include "exchange_lib/runtime/task.hpp"
#include "exchange_lib/runtime/timer.hpp"
#include "exchange_lib/utils/unicode.hpp"
#include "executor/daemon/methods.hpp"
#include "executor/daemon/supervisor.hpp"

namespace corvanite::daemon::rpc_server {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using Socket = asio::local::stream_protocol::socket;
using Acceptor = asio::local::stream_protocol::acceptor;

namespace {

void connection_error(std::string_view e) { log::warn(kServerTarget, "RPC connection error", {{"e", e}}); }

// An answer this large (a whole-table query) leaves tens of megabytes free in the arena of the
// thread that built it; each runtime thread keeps its own, so they would add up for good.
constexpr std::size_t kLargeAnswer = 1u << 20;

// glibc raises its mmap threshold to the size of each large block freed, up to 32 MB, and the
// trim threshold with it: every runtime thread's arena would then keep tens of megabytes at its
// top after one large answer, out of malloc_trim's reach. Fixed thresholds keep large blocks
// mapped apart and let an arena's top go back as soon as it is free.
void keep_arenas_small() {
    static std::once_flag once;
    std::call_once(once, [] {
        ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
        ::mallopt(M_TRIM_THRESHOLD, 4 << 20);
    });
}

// Gives the memory a large answer used back to the system once it is written.
void release_answer(std::string& out) {
    if (out.capacity() < kLargeAnswer) return;
    std::string().swap(out);
    ::malloc_trim(0);
}

// The peer's user id, when the system tells it.
std::optional<uid_t> peer_uid(Socket& socket) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
    return cred.uid;
}

// What came of reading a request line.
struct LineRead {
    std::optional<std::string> line;  // nothing: the connection is to be dropped (logged already, or empty)
    bool too_large = false;           // over the cap: answered with an error, never parsed
};

// Reads up to and including the first newline, or to the end of the stream.
asio::awaitable<LineRead> read_line(Socket& socket, const Limits& limits) {
    std::string buf;
    char chunk[8192];
    std::size_t scanned = 0;
    for (;;) {
        if (const auto nl = buf.find('\n', scanned); nl != std::string::npos) {
            buf.resize(nl + 1);
            break;
        }
        scanned = buf.size();
        if (buf.size() > limits.max_line) co_return LineRead{std::nullopt, true};
        // Clients usually have sent their line by the time it is read: take what is there
        // before arming the idle timer.
        boost::system::error_code ec;
        std::size_t n = socket.read_some(asio::buffer(chunk), ec);
        if (ec == asio::error::would_block) {
            auto got = co_await runtime::with_timeout(
                limits.idle, socket.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable)));
            // The timer cancels the read: that is the idle limit, not a failure of the peer.
            if (!got || std::get<0>(*got) == asio::error::operation_aborted) {
                log::warn(kServerTarget, "RPC connection closed: no request line within the idle limit",
                          {{"idle_ms", std::chrono::duration_cast<std::chrono::milliseconds>(limits.idle).count()}});
                co_return LineRead{};
            }
            std::tie(ec, n) = *got;
        }
        if (ec == asio::error::eof) break;
        if (ec) {
            connection_error(ec.message());
            co_return LineRead{};
        }
        buf.append(chunk, n);
    }
    if (buf.empty()) co_return LineRead{};
    if (buf.size() > limits.max_line + 1) co_return LineRead{std::nullopt, true};
    co_return LineRead{std::move(buf)};
}

// The reply to a line that cannot be read as a request at all; the id is unknown.
std::string unreadable_line_reply(std::int64_t code, std::string description) {
    std::string out;
    write_response(request_error_reply(RequestError{code, std::move(description), nullptr, std::nullopt}), out);
    out += '\n';
    return out;
}

}  // namespace

runtime::Clock::duration AcceptBackoff::failed() {
    ++failures_;
    const auto now = delay_;
    delay_ = std::min(delay_ * 2, kMax);
    return now;
}

bool AcceptBackoff::worth_logging() const { return (failures_ & (failures_ - 1)) == 0; }

std::uint64_t AcceptBackoff::succeeded() {
    const std::uint64_t n = failures_;
    failures_ = 0;
    delay_ = kFirst;
    return n;
}

asio::awaitable<std::string> answer_line(std::string_view line, StatePtr state) {
    Reply reply;
    auto req = read_request(line);
    if (!req) {
        reply = request_error_reply(req.error());
    } else if (req->notification) {
        // Without an id the client cannot be told the outcome: nothing runs unseen.
        log::warn(kServerTarget, "RPC request without id ignored", {{"method", req->method}});
        co_return std::string();
    } else {
        log::debug(kServerTarget, "RPC request", {{"method", req->method}});
        std::optional<std::string> id_text = std::move(req->id_text);
        reply = co_await dispatch(std::move(*req), std::move(state));
        reply.id_text = std::move(id_text);
    }
    std::string out;
    out.reserve(128);
    write_response(reply, out);
    out += '\n';
    co_return out;
}

asio::awaitable<void> handle_connection(Socket socket, StatePtr state) {
    // Another local user must not trade on this account, whatever the socket's mode.
    if (auto uid = peer_uid(socket); !uid || *uid != ::geteuid()) {
        log::warn(kServerTarget, "RPC connection refused: peer is another user",
                  {{"uid", uid ? static_cast<long long>(*uid) : -1LL}});
        co_return;
    }
    boost::system::error_code nb;
    socket.non_blocking(true, nb);
    LineRead read = co_await read_line(socket, state->limits);
    if (!read.line && !read.too_large) co_return;
    state->answering.fetch_add(1);
    struct Answered {
        std::atomic<int>& n;
        ~Answered() { n.fetch_sub(1); }
    } answered{state->answering};
    std::string out;
    if (read.too_large) {
        // Nothing of it is read further; the client is told why its connection ends.
        log::warn(kServerTarget, "RPC request refused: line too large",
                  {{"max_bytes", static_cast<unsigned long long>(state->limits.max_line)}});
        out = unreadable_line_reply(kInvalidRequest, "request too large: a request line may hold at most " +
                                                         std::to_string(state->limits.max_line) + " bytes");
    } else if (!utils::valid_utf8(*read.line)) {
        out = unreadable_line_reply(kParseError, "the request line is not valid UTF-8 text");
    } else {
        out = co_await answer_line(*read.line, state);
    }
    boost::system::error_code ignored;
    if (out.empty()) {  // a notification: no reply
        socket.shutdown(Socket::shutdown_both, ignored);
        co_return;
    }
    auto [ec, n] = co_await asio::async_write(socket, asio::buffer(out), asio::as_tuple(asio::use_awaitable));
    release_answer(out);
    if (ec || n == 0) {
        connection_error(ec ? ec.message() : "write accepted no bytes");
        co_return;
    }
    socket.shutdown(Socket::shutdown_both, ignored);
    socket.close(ignored);
}

asio::awaitable<tl::expected<void, std::string>> serve(StatePtr state, fs::path socket_path) {
    log::info(kTarget, "listening on " + socket_path.string());
    keep_arenas_small();

    if (const std::error_code ec = public_config::create_private_dirs(socket_path.parent_path())) {
        co_return tl::unexpected(ec.message());
    }
    std::error_code rm_ec;
    fs::remove(socket_path, rm_ec);

    // The socket is the door to the account: it appears under its name only once it is
    // owner-only and listening.
    const fs::path staging = socket_path.string() + ".new";
    fs::remove(staging, rm_ec);
    Acceptor acceptor(state->ex);
    boost::system::error_code ec;
    acceptor.open(asio::local::stream_protocol(), ec);
    if (!ec) acceptor.bind(asio::local::stream_protocol::endpoint(staging.string()), ec);
    if (!ec && ::chmod(staging.c_str(), 0600) != 0) ec.assign(errno, boost::system::system_category());
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec && ::rename(staging.c_str(), socket_path.c_str()) != 0) ec.assign(errno, boost::system::system_category());
    if (ec) {
        fs::remove(staging, rm_ec);
        co_return tl::unexpected(ec.message());
    }
    log::info(kServerTarget, "RPC server listening on " + socket_path.string());
    // Executors start only once the daemon can be reached: one that cannot serve never trades.
    const runtime::TaskHandle supervisor = runtime::spawn(state->ex, supervisor::run(state));

    // One watcher closes the listener when the shutdown signal fires; it runs on this
    // coroutine's strand, so it never races the accept.
    auto strand = co_await asio::this_coro::executor;
    asio::co_spawn(
        strand,
        [](StatePtr st, Acceptor& a) -> asio::awaitable<void> {
            co_await st->shutdown.wait();
            boost::system::error_code ignored;
            a.close(ignored);
        }(state, acceptor),
        asio::detached);
    AcceptBackoff backoff;
    for (;;) {
        auto [aec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
        if (state->shutdown.is_set()) break;
        if (aec) {
            // Out of descriptors the pending connection stays queued and the next accept fails
            // at once: without a pause the loop would spin and flood the log.
            const auto delay = backoff.failed();
            if (backoff.worth_logging()) {
                log::error(kServerTarget, "accept error",
                           {{"e", aec.message()},
                            {"failures", backoff.failures()},
                            {"retry_in_ms", std::chrono::duration_cast<std::chrono::milliseconds>(delay).count()}});
            }
            auto pause = runtime::sleep_for(delay);
            auto stop = state->shutdown.wait();
            co_await runtime::select(std::move(pause), std::move(stop));
            continue;
        }
        if (const std::uint64_t failed = backoff.succeeded(); failed > 0) {
            log::info(kServerTarget, "accepting connections again", {{"failures", failed}});
        }
        runtime::spawn(state->ex, handle_connection(std::move(socket), state));
    }

    log::info(kServerTarget, "RPC server shutting down");
    fs::remove(socket_path, rm_ec);
    acceptor.close(ec);
    // No executor starts from here on; closing its spawn channel ends the supervisor, which
    // would otherwise wait on it for good, holding the daemon's state.
    {
        std::lock_guard lock(state->spawn_mutex);
        state->spawn_tx.reset();
    }

    for (auto& [name, route] : state->routes()) {
        send_only(route, [](events::RpcReplySender tx) { return events::RpcRequest(events::rpc::Shutdown{std::move(tx)}); });
        log::info(kServerTarget, "sent shutdown to executor", {{"exchange", name}});
    }
    // Executors stop on their own (cancels first); wait for their loops and for replies being
    // written (that of system.shutdown among them), not a fixed time.
    const auto deadline = runtime::Clock::now() + state->limits.shutdown_wait;
    for (;;) {
        {
            std::lock_guard lock(state->loops_mutex);
            if (state->loops.empty() && state->answering.load() == 0 && supervisor.is_finished()) break;
        }
        if (runtime::Clock::now() >= deadline) break;
        co_await runtime::sleep_for(std::chrono::milliseconds(10));
    }
    log::info(kTarget, "daemon shutdown complete");
    co_return tl::expected<void, std::string>{};
}

}  // namespace corvanite::daemon::rpc_server
