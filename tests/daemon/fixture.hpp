#pragma once
// An in-process daemon on a temporary socket, with stub executors whose behaviour each test
// sets, and a blocking line client.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>

#include "exchange_lib/config/public_config.hpp"
#include "exchange_lib/json_text/json_text.hpp"
#include "exchange_lib/runtime/block_on.hpp"
#include "executor/daemon/rpc_server.hpp"
#include "executor/daemon/supervisor.hpp"
#include "tests/support/io_threads.hpp"
#include "tests/support/temp_env.hpp"

namespace corvanite::daemon::test {

namespace json = boost::json;

// What one stub executor does and what it saw.
struct StubBook {
    // Accept and Decline answer as the executor does: the record written first, then the status.
    enum class Place { Accept, Decline, Refuse, Silent };
    std::atomic<Place> place{Place::Accept};
    bool mark_ready = true;
    NameSet symbols{"BTCUSDT", "ETHBTC"};
    json::value positions = json::array();
    json::value nav = nullptr;

    std::mutex mutex;
    std::vector<std::string> seen;  // debug text of every request
    std::vector<events::RpcReplySender> held;
    std::map<std::string, std::string> open_by_symbol;  // lower-case symbol -> last accepted ticket

    std::vector<std::string> requests() {
        std::lock_guard lock(mutex);
        return seen;
    }
    std::size_t count(std::string_view prefix) {
        std::size_t n = 0;
        for (const auto& s : requests()) n += s.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }
};

using Books = std::map<std::string, std::shared_ptr<StubBook>>;

// Runs an executor that answers from its book until Shutdown or a closed channel.
inline ExecutorRunner stub_runner(Books books) {
    return [books](ExecutorContext ctx) -> ExecutorOutcome {
        auto it = books.find(ctx.entry);
        if (it == books.end()) return tl::unexpected(std::string("no stub for ") + ctx.entry);
        StubBook& b = *it->second;
        if (b.mark_ready) supervisor::mark_executor_ready(ctx.ready, b.symbols);
        for (;;) {
            auto ev = ctx.event_rx.recv();
            if (!ev) return ExecutorEnd::Stopped;
            auto* rpc = std::get_if<events::ev::RpcRequest>(&*ev);
            if (rpc == nullptr) continue;
            std::string text;
            events::debug_append(text, rpc->request);
            {
                std::lock_guard lock(b.mutex);
                b.seen.push_back(text);
            }
            auto& reply = events::rpc_reply(rpc->request);
            switch (rpc->request.index()) {
                case 0: {  // TicketPlace
                    const auto place = b.place.load();
                    if (place == StubBook::Place::Accept) {
                        const auto& params = std::get<0>(rpc->request).params->as_object();
                        std::string id(params.at("ticket_id").as_string());
                        ctx.tickets->update(id, [](json::object& r) { r["status"] = "OPEN"; });
                        json::object taken{{"ticket_id", id}, {"status", "NEW"}};
                        // As the executor does: the symbol's open ticket is the one replaced.
                        std::string symbol(params.at("symbol").as_string());
                        for (char& ch : symbol) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                        std::string& open = b.open_by_symbol[symbol];
                        const auto was = open.empty() ? std::nullopt : ctx.tickets->get(open);
                        if (was && was->at("status") == "OPEN") taken["superseded_ticket_id"] = open;
                        open = id;
                        events::reply_ok(reply, std::move(taken));
                    } else if (place == StubBook::Place::Decline) {
                        const auto& params = std::get<0>(rpc->request).params->as_object();
                        std::string id(params.at("ticket_id").as_string());
                        ctx.tickets->update(id, [](json::object& r) {
                            r["status"] = "CANCEL";
                            r["cancel_reason"] = "min_notional";
                        });
                        events::reply_ok(reply, json::object{{"ticket_id", id}, {"status", "CANCEL"}});
                    } else if (place == StubBook::Place::Refuse) {
                        events::reply_error(reply, "risk says no");
                    } else {
                        std::lock_guard lock(b.mutex);
                        b.held.push_back(std::move(reply));
                    }
                    break;
                }
                case 5: events::reply_ok(reply, json::object{{"positions", b.positions}}); break;
                case 6: events::reply_ok(reply, b.nav); break;
                case 7: events::reply_ok(reply, json::object{{"ok", true}}); return ExecutorEnd::Stopped;
                default: break;
            }
        }
    };
}

// A connection to the daemon's socket, or -1 when none is taken.
inline int connect_to(const std::filesystem::path& sock) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A blocking client: one line out, everything until the end of the stream back.
inline std::string rpc_call(const std::filesystem::path& sock, std::string_view line, bool newline = true) {
    const int fd = connect_to(sock);
    if (fd < 0) return "connect failed";
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string out(line);
    if (newline) out += '\n';
    (void)::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    if (!newline) ::shutdown(fd, SHUT_WR);
    std::string got;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return got;
}

inline json::object result_of(const std::string& reply) {
    auto v = json_text::parse(reply);
    if (!v || !v->is_object() || !v->as_object().contains("result")) return {};
    return v->as_object().at("result").as_object();
}

inline std::string entry_toml(const std::string& name, bool enabled) {
    return "[exchanges." + name + "]\nenabled = " + (enabled ? "true" : "false") +
           "\napi_key = \"k\"\napi_secret = \"s\"\n";
}

class DaemonTest : public ::testing::Test {
protected:
    void TearDown() override { stop(); }

    // Starts the server with these entries (name -> enabled) and their stub books.
    void start(const std::vector<std::pair<std::string, bool>>& entries, Limits limits = fast_limits()) {
        std::string toml;
        for (const auto& [name, enabled] : entries) {
            toml += entry_toml(name, enabled);
            if (!books_.contains(name)) books_[name] = std::make_shared<StubBook>();
        }
        dir_.write("config.toml", toml);
        auto config = public_config::load(dir_.path());
        ASSERT_TRUE(config) << config.error().full_text();
        state_ = std::make_shared<DaemonState>(*config, dir_.path(), io_.ex(), stub_runner(books_));
        state_->limits = limits;
        served_ = boost::asio::co_spawn(boost::asio::make_strand(io_.ctx()), rpc_server::serve(state_, sock()),
                                        boost::asio::use_future);
        ASSERT_TRUE(test_support::eventually([&] { return std::filesystem::exists(sock()); },
                                             std::chrono::milliseconds(3000)));
    }

    static Limits fast_limits() {
        Limits l;
        l.executor_wait = std::chrono::milliseconds(300);
        l.shutdown_wait = std::chrono::milliseconds(2000);
        l.idle = std::chrono::milliseconds(1000);
        return l;
    }

    void wait_ready(const std::string& name) {
        ASSERT_TRUE(test_support::eventually([&] { return state_->readiness->is_ready(name); },
                                             std::chrono::milliseconds(3000)));
    }

    void stop() {
        if (!state_) return;
        state_->shutdown.trigger();
        if (served_.valid()) served_.wait_for(std::chrono::seconds(5));
        state_.reset();
    }

    std::string call(std::string_view line) { return rpc_call(sock(), line); }
    json::object result(std::string_view line) { return result_of(call(line)); }
    std::filesystem::path sock() const { return dir_.path() / "runtime" / "daemon.sock"; }
    StubBook& book(const std::string& name) {
        auto& b = books_[name];
        if (!b) b = std::make_shared<StubBook>();
        return *b;
    }

    test_support::TempDir dir_{"cv-daemon"};
    test_support::IoThreads io_{4};
    Books books_;
    StatePtr state_;
    std::future<tl::expected<void, std::string>> served_;
};

}  // namespace corvanite::daemon::test
