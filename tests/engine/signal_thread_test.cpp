// The interrupt thread, seen from outside: a child process (this test program again, running
// only SignalChild.Run) runs an event loop; the test sends it SIGINT.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "executor/ticket_executor/ticket_executor.hpp"

extern char** environ;

namespace corvanite::ticket_executor::signal_thread_test {
namespace {

using namespace std::chrono_literals;
constexpr const char* kModeVar = "CORVANITE_TEST_SIGNAL_CHILD";

void say(const char* line) {
    (void)!::write(1, line, std::strlen(line));
}

// Runs only inside the child: "once" stops on the first SIGINT, "twice" hangs in the grace
// wait so that a second SIGINT has to end the process.
TEST(SignalChild, Run) {
    const char* mode = std::getenv(kModeVar);
    if (!mode) GTEST_SKIP() << "runs as the child of SignalThread tests";
    const bool twice = std::string(mode) == "twice";

    auto [tx, rx] = events::event_channel();
    EventLoop loop;
    ShutdownFlag flag;
    loop.event_rx = std::move(rx);
    loop.event_tx = tx;
    loop.shutdown = &flag;
    loop.settings.start_clock_threads = false;
    loop.settings.has_trading_logger = twice;
    loop.settings.grace_wait = 20s;
    bool ready = false;
    loop.hooks.handle_event = [&](events::ExecutorEvent& e) {
        if (!ready) {
            ready = true;
            say("ready\n");
        }
        if (std::holds_alternative<events::ev::Shutdown>(e)) flag.set();
        return events::RiskAction::none();
    };
    loop.hooks.handle_rpc_request = [](events::RpcRequest&, std::int64_t) {};
    loop.hooks.cancel_live_orders = [] {
        say("stopping\n");
        return std::size_t{0};
    };
    tx.send(events::ev::TimeTick{});  // handled once the signal thread is up
    const events::ExitReason reason = run_loop(std::move(loop));
    say(reason == events::ExitReason::Shutdown ? "stopped Shutdown\n" : "stopped other\n");
}

struct Child {
    pid_t pid = -1;
    int out = -1;
    std::string seen;

    explicit Child(const char* mode) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
        std::vector<std::string> env_text;
        for (char** e = environ; *e; ++e) {
            if (std::strncmp(*e, kModeVar, std::strlen(kModeVar)) != 0) env_text.emplace_back(*e);
        }
        env_text.push_back(std::string(kModeVar) + "=" + mode);
        std::vector<char*> env;
        for (auto& s : env_text) env.push_back(s.data());
        env.push_back(nullptr);
        std::string exe = "/proc/self/exe", filter = "--gtest_filter=SignalChild.Run";
        char* argv[] = {exe.data(), filter.data(), nullptr};
        if (posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, env.data()) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        out = fds[0];
    }
    ~Child() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (out >= 0) ::close(out);
    }

    // Reads the child's output until `marker` shows up (or the output ends, or 5 s pass).
    bool wait_for(const std::string& marker) {
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (seen.find(marker) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{out, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            char buf[4096];
            const ssize_t n = ::read(out, buf, sizeof buf);
            if (n <= 0) return false;
            seen.append(buf, static_cast<std::size_t>(n));
        }
        return true;
    }

    // The exit status, waiting at most 5 s; -1 when it did not end normally in time.
    int exit_status() {
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            const pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid) {
                pid = -1;
                wait_for("\x01");  // drain what is left
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(1ms);
        }
        return -1;
    }
};

TEST(SignalThread, FirstInterruptStopsTheLoopCleanly) {
    Child child("once");
    ASSERT_GT(child.pid, 0);
    ASSERT_TRUE(child.wait_for("ready\n")) << child.seen;
    ASSERT_EQ(::kill(child.pid, SIGINT), 0);
    ASSERT_TRUE(child.wait_for("stopped Shutdown\n")) << child.seen;
    EXPECT_EQ(child.exit_status(), 0);
}

TEST(SignalThread, SecondInterruptEndsTheProcessAtOnce) {
    Child child("twice");
    ASSERT_GT(child.pid, 0);
    ASSERT_TRUE(child.wait_for("ready\n")) << child.seen;
    ASSERT_EQ(::kill(child.pid, SIGINT), 0);
    ASSERT_TRUE(child.wait_for("stopping\n")) << child.seen;  // now in the 20 s grace wait
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(child.pid, SIGINT), 0);
    EXPECT_EQ(child.exit_status(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 10s);  // well inside the grace wait
    EXPECT_EQ(child.seen.find("stopped"), std::string::npos) << child.seen;
}

}  // namespace
}  // namespace corvanite::ticket_executor::signal_thread_test
