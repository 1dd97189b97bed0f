// The instance lock and the pid file, in-process.
#include <sys/file.h>
#include <sys/stat.h>

#include <fstream>

#include "executor/daemon/lock.hpp"
#include "executor/daemon/methods.hpp"
#include "tests/daemon/fixture.hpp"

namespace corvanite::daemon::test {
namespace {

using namespace std::chrono_literals;

TEST(LockTest, HeldWhileADescriptorHoldsItAndFreeAtOnceAfter) {
    test_support::TempDir dir("cv-lock");
    // No runtime/ yet: not held, and nothing is created.
    EXPECT_FALSE(is_lock_held(dir.path()));
    EXPECT_FALSE(std::filesystem::exists(dir / "runtime"));

    dir.write("runtime/daemon.lock", "kept");
    auto first = open_lock_file(dir.path());
    ASSERT_TRUE(std::holds_alternative<Fd>(first));
    EXPECT_TRUE(is_lock_held(dir.path()));
    EXPECT_TRUE(std::holds_alternative<LockBusy>(open_lock_file(dir.path())));

    const auto t0 = std::chrono::steady_clock::now();
    auto second = acquire_instance_lock(dir.path(), 200ms);
    ASSERT_FALSE(second);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 200ms);
    EXPECT_EQ(second.error().text(), "another corvanite daemon is already running for " + dir.string() +
                                         " \u2014 stop it with `corvanite stop` before starting another");

    std::get<Fd>(first).reset();
    EXPECT_FALSE(is_lock_held(dir.path()));
    EXPECT_TRUE(acquire_instance_lock(dir.path(), 0ms));
    std::ifstream in(dir / "runtime" / "daemon.lock");
    std::string content;
    in >> content;
    EXPECT_EQ(content, "kept");  // never truncated
}

TEST(LockTest, UncreatableRuntimeDirectoryFailsWithoutRetrying) {
    test_support::TempDir dir("cv-lock");
    dir.write("runtime", "a file where the directory should be");
    const auto t0 = std::chrono::steady_clock::now();
    auto got = acquire_instance_lock(dir.path(), 2000ms);
    ASSERT_FALSE(got);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms);
    EXPECT_EQ(got.error().message, "failed to create " + (dir / "runtime").string());
}

TEST(LockTest, PidFileHoldsDigitsOnlyAndIsPrivate) {
    test_support::TempDir dir("cv-lock");
    ASSERT_TRUE(write_pid_file(dir.path()));
    std::ifstream in(dir / "runtime" / "daemon.pid", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, std::to_string(::getpid()));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "runtime" / "daemon.pid").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((dir / "runtime").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// The waiting request's outcomes, on a route whose far end the test plays.
TEST(ExecutorRequestTest, OutcomesOfAWaitingRequest) {
    test_support::IoThreads io(2);
    auto build = [](events::RpcReplySender tx) { return events::RpcRequest(events::rpc::Nav{std::move(tx)}); };
    // Outcomes that come at once get a long limit, so a slow machine cannot turn them into a time-out.
    auto ask = [&](const events::EventSender& route, std::chrono::milliseconds limit = 10s) {
        return runtime::block_on(io.ex(), rpc_server::ask_route(route, build, limit));
    };
    {
        auto [tx, rx] = events::event_channel();
        { auto gone = std::move(rx); }
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(ask(tx).error, "executor channel closed");
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);  // not the 10 s time-out
    }
    auto [tx, rx] = events::event_channel();
    std::thread far([&rx] {
        for (int i = 0; i < 3; ++i) {
            auto ev = rx.recv();
            auto& req = std::get<events::ev::RpcRequest>(*ev).request;
            if (i == 0) events::reply_error(events::rpc_reply(req), "not now");  // passed through as it is
            if (i == 1) continue;                                                 // dropped unanswered
            if (i == 2) std::this_thread::sleep_for(400ms);                      // too late
        }
    });
    EXPECT_EQ(ask(tx).error, "not now");
    EXPECT_EQ(ask(tx).error, "executor reply channel dropped");
    EXPECT_EQ(ask(tx, 300ms).error, "executor timed out");
    far.join();
}

}  // namespace
}  // namespace corvanite::daemon::test
