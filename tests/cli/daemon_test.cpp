// start, status and stop against the real daemon in a temporary data directory.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "executor/daemon/daemon.hpp"
#include "executor/pub_cli/rpc_client.hpp"
#include "tests/cli/helpers.hpp"
#include "tests/support/temp_env.hpp"

namespace corvanite::cli_test {
namespace {

struct RealDaemon : DataDirTest {
    void SetUp() override { write_empty_config(dir.path()); }
    void TearDown() override {
        run("stop");
        EXPECT_TRUE(test_support::wait_until([&] { return !daemon::is_lock_held(dir.path()); }));
    }

    // "corvanite running (pid=N).\n" -> N
    static std::string pid_of(const std::string& out) {
        const std::string head = "corvanite running (pid=";
        if (out.rfind(head, 0) != 0) return {};
        return out.substr(head.size(), out.find(')') - head.size());
    }
};

TEST_F(RealDaemon, StartAnswersAtOnceAndStartsOnlyOnce) {
    auto r = run("start");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string pid = pid_of(r.out);
    ASSERT_FALSE(pid.empty()) << r.out;
    EXPECT_EQ(r.out, "corvanite running (pid=" + pid + ").\n");
    EXPECT_EQ(read_file(dir.path() / "runtime" / "daemon.pid"), pid);
    EXPECT_EQ(std::filesystem::status(dir.path() / "runtime").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    // The database driver's per-process segment must not outlive a daemon that is killed or
    // ends with _exit, so its name is gone while the daemon still runs.
    EXPECT_FALSE(std::filesystem::exists("/dev/shm/mongoc-" + pid));

    // Answering, not merely bound: the very next call gets the status.
    r = run("status");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\n  \"version\": \"2.2.1\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n  \"pid\": " + pid), std::string::npos) << r.out;

    r = run("start");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "corvanite already running (version 2.2.1).\n");
    EXPECT_EQ(read_file(dir.path() / "runtime" / "daemon.pid"), pid);

    r = run("ticket cancel --ticket-id tkt_0000");
    EXPECT_EQ(r.status, 13);
    EXPECT_EQ(r.err, "Error: ticket not found\n");

    // The daemon decides what the command line cannot: an entry that is not configured.
    r = run("ticket place --exchange binance-futures --symbol dogeusdt --target-position 2");
    EXPECT_EQ(r.status, 10);
    EXPECT_EQ(r.err, "Error: RPC error: {\"code\":-32602,\"message\":\"exchange not configured: binance-futures\"}\n");
    r = run("ticket query");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"count\": 0"), std::string::npos) << r.out;
    r = run("ticket cancel --all");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "canceled 0 ticket(s).\n");

    r = run("stop");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "corvanite stopped.\n");
    ASSERT_TRUE(test_support::wait_until([&] { return !daemon::is_lock_held(dir.path()); }));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "runtime" / "daemon.pid"));
    r = run("stop");
    EXPECT_EQ(r.status, 10);
    EXPECT_EQ(r.err, "Error: cannot connect to " + socket.string() + ": daemon not running?\n");
}

TEST_F(RealDaemon, HistoryWithoutAServiceIsNotAnEmptyList) {
    env["CORVANITE_ENDPOINTS"] = kUnset;
    ASSERT_EQ(run("start").status, 0);
    for (const char* line : {"ticket query --history", "tca --history"}) {
        SCOPED_TRACE(line);
        auto r = run(line);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("Error: history is not configured: ", 0), 0u) << r.err;
    }
}

TEST_F(RealDaemon, HistoryFromAServiceNobodyAnswersIsAnError) {
    // A disabled entry: asked for its history, no executor started.
    dir.write("config.toml", "[exchanges.okx-swap]\nenabled = false\napi_key = \"k\"\napi_secret = \"s\"\n"
                             "api_passphrase = \"p\"\n");
    env["CORVANITE_ENDPOINTS"] = dir.write("endpoints.toml", "service.base = \"http://127.0.0.1:9\"\n").string();
    ASSERT_EQ(run("start").status, 0);
    for (const char* line : {"ticket query --history", "tca --history"}) {
        SCOPED_TRACE(line);
        auto r = run(line);
        EXPECT_EQ(r.status, 10);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("Error: RPC error: {\"code\":-32000,\"message\":\"corvanite_server ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("127.0.0.1"), std::string::npos) << r.err;  // the cause, not only the failure
    }
}

TEST_F(RealDaemon, DaemonModeDetachesAndServes) {
    auto r = run("daemon");
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(test_support::wait_until([&] { return run("status").status == 0; }));
    r = run("start");
    EXPECT_EQ(r.err, "corvanite already running (version 2.2.1).\n");
}

TEST_F(RealDaemon, StaleSocketDoesNotStopAStart) {
    std::filesystem::create_directories(socket.parent_path());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket.c_str(), sizeof(addr.sun_path) - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ::close(fd);  // the file stays, nobody listens
    ASSERT_TRUE(std::filesystem::is_socket(socket));

    auto r = run("start");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(pid_of(r.out).empty()) << r.out;
    EXPECT_EQ(run("status").status, 0);
}

TEST_F(RealDaemon, ChildThatDiesDuringStartIsReported) {
    env["CORVANITE_ENDPOINTS"] = (dir.path() / "missing-endpoints.toml").string();
    auto r = run("start");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("Error: the daemon exited with status 1 during start: ", 0), 0u) << r.err;
    // The daemon's own "Error: " line is quoted without its prefix: one "Error:" per message.
    EXPECT_EQ(r.err.find("Error:", 1), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("during start: failed to load endpoint overrides"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(". Check log: " + (dir.path() / "runtime" / "daemon.log").string() + "\n"), std::string::npos)
        << r.err;
}

TEST_F(RealDaemon, ReplacesADaemonOfAnotherVersion) {
    for (const std::string status : {R"({"version":"2.1.0"})", R"({"running":true})"}) {
        SCOPED_TRACE(status);
        const std::string old = status.find("2.1.0") != std::string::npos ? "2.1.0" : "unknown";
        auto old_daemon = std::make_unique<FakeDaemon>(socket, [&](const std::string& line) {
            return result_line(line.find("system.shutdown") != std::string::npos ? R"({"ok":true})" : status);
        });
        RunResult r;
        std::thread start([&] { r = run("start"); });
        // The old daemon goes once it has been asked to.
        ASSERT_TRUE(test_support::wait_until([&] {
            for (const auto& req : old_daemon->requests())
                if (req.find("system.shutdown") != std::string::npos) return true;
            return false;
        }));
        old_daemon.reset();
        start.join();
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string pid = pid_of(r.out.substr(r.out.find('\n') + 1));
        EXPECT_EQ(r.out, "replacing daemon " + old + " with 2.2.1...\ncorvanite running (pid=" + pid + ").\n");
        run("stop");
        ASSERT_TRUE(test_support::wait_until([&] { return !daemon::is_lock_held(dir.path()); }));
        ASSERT_TRUE(test_support::wait_until([&] { return !std::filesystem::exists(socket); }));
    }
}

// Processes of this user running `corvanite run` on this data directory.
std::set<pid_t> daemons_of(const std::filesystem::path& data_dir) {
    std::set<pid_t> found;
    const std::string want = "CORVANITE_DATA_DIR=" + data_dir.string();
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string cmdline = read_file(e.path() / "cmdline");
        if (cmdline.empty() || cmdline.find(std::string("\0run\0")) == std::string::npos) continue;
        if (std::filesystem::path(cmdline.substr(0, cmdline.find('\0'))).filename() != "corvanite") continue;
        const std::string environ_text = read_file(e.path() / "environ");
        std::size_t at = 0;
        bool ours = false;
        while (at < environ_text.size() && !ours) {
            const std::size_t end = environ_text.find('\0', at);
            ours = environ_text.substr(at, end - at) == want;
            at = end == std::string::npos ? environ_text.size() : end + 1;
        }
        // A zombie has no environment left to read; it runs nothing.
        if (ours) found.insert(static_cast<pid_t>(std::stoi(name)));
    }
    return found;
}

TEST_F(RealDaemon, ParallelStartsMakeOneDaemonNamedInThePidFileAndEveryStarterSucceeds) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::vector<RunResult> results(10);
        std::vector<std::thread> starters;
        for (auto& r : results) starters.emplace_back([&r, this] { r = run("start"); });
        for (auto& t : starters) t.join();

        std::set<std::string> announced;
        for (const auto& r : results) {
            EXPECT_EQ(r.status, 0) << r.err;
            if (r.out.empty()) {
                EXPECT_EQ(r.err, "corvanite already running (version 2.2.1).\n");
            } else {
                announced.insert(pid_of(r.out));
                EXPECT_EQ(r.err, "");
            }
        }
        ASSERT_EQ(announced.size(), 1u);
        const std::string pid = *announced.begin();
        EXPECT_EQ(read_file(dir.path() / "runtime" / "daemon.pid"), pid);
        const auto status = run("status");
        EXPECT_NE(status.out.find("\n  \"pid\": " + pid + ",\n"), std::string::npos) << status.out;
        EXPECT_TRUE(test_support::wait_until([&] { return daemons_of(dir.path()).size() == 1; }))
            << daemons_of(dir.path()).size();
        EXPECT_EQ(daemons_of(dir.path()), std::set<pid_t>{static_cast<pid_t>(std::stoi(pid))});

        ASSERT_EQ(run("stop").status, 0);
        ASSERT_TRUE(test_support::wait_until([&] { return !daemon::is_lock_held(dir.path()); }));
    }
}

TEST_F(RealDaemon, StopThenStartAtOnceStartsANewDaemon) {
    auto first = run("start");
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_EQ(run("stop").status, 0);
    auto second = run("start");
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_FALSE(pid_of(second.out).empty()) << second.out << second.err;
    EXPECT_NE(pid_of(second.out), pid_of(first.out));
}

// A daemon in its shutdown (socket gone, cancelling orders before it lets go of the lock), or
// one still starting: `start` waits for it instead of calling it silent.
TEST_F(RealDaemon, StartWaitsForTheLockHolderToGoOrToAnswer) {
    const auto lock_path = dir.path() / "runtime" / "daemon.lock";
    std::filesystem::create_directories(lock_path.parent_path());
    for (const bool answers : {false, true}) {
        SCOPED_TRACE(answers);
        const int fd = ::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        std::unique_ptr<FakeDaemon> fake;
        std::thread holder([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            if (answers)
                fake = std::make_unique<FakeDaemon>(socket, [](const std::string&) {
                    return result_line(R"({"running":true,"pid":1,"version":"2.2.1"})");
                });
            else
                ::close(fd);
        });
        const auto t0 = std::chrono::steady_clock::now();
        auto r = run("start");
        const auto waited = std::chrono::steady_clock::now() - t0;
        holder.join();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_GE(waited, std::chrono::milliseconds(1400));
        if (answers) {
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "corvanite already running (version 2.2.1).\n");
            fake.reset();
            ::close(fd);
        } else {
            EXPECT_FALSE(pid_of(r.out).empty()) << r.out << r.err;
            ASSERT_EQ(run("stop").status, 0);
            ASSERT_TRUE(test_support::wait_until([&] { return !daemon::is_lock_held(dir.path()); }));
        }
    }
}

}  // namespace
}  // namespace corvanite::cli_test
