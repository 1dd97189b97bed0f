// The real binary: start, the instance lock, detaching and signals.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <fstream>
#include <sstream>
#include <thread>

#include "executor/daemon/daemon.hpp"
#include "tests/daemon/fixture.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/patience.hpp"
#include "tests/support/quiet.hpp"
#include "tests/support/temp_env.hpp"

extern char** environ;

namespace corvanite::daemon::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class BinaryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The build directory: named by the environment, else the test program's parent folder.
        const char* bin = std::getenv("CORVANITE_BINARY_DIR");
        const std::filesystem::path build =
            bin != nullptr ? std::filesystem::path(bin)
                           : std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
        exe_ = build / "corvanite";
        if (!std::filesystem::exists(exe_)) GTEST_SKIP() << "no binary at " << exe_;
    }
    void TearDown() override {
        for (pid_t p : children_) {
            ::kill(p, SIGKILL);
            ::waitpid(p, nullptr, 0);
        }
    }

    struct SpawnOptions {
        std::string data_dir;               // CORVANITE_DATA_DIR; the test directory when empty
        std::string cwd;                    // inherited when empty
        std::vector<std::string> env;       // extra NAME=value entries
        std::optional<rlim_t> max_files;    // RLIMIT_NOFILE of the child
    };

    // Starts `corvanite <arg>` on the data directory, its output into `out`.
    pid_t spawn(const char* arg, const std::string& out) { return spawn(arg, out, SpawnOptions{}); }
    pid_t spawn(const char* arg, const std::string& out, const SpawnOptions& opts) {
        std::vector<std::string> env_text;
        for (char** e = environ; *e != nullptr; ++e) {
            std::string_view v(*e);
            if (v.starts_with("CORVANITE_DATA_DIR=") || v.starts_with("NO_COLOR=") || v.starts_with("CORVANITE_LOG="))
                continue;
            env_text.emplace_back(v);
        }
        env_text.push_back("CORVANITE_DATA_DIR=" + (opts.data_dir.empty() ? dir_.string() : opts.data_dir));
        env_text.push_back("NO_COLOR=1");
        for (const auto& e : opts.env) env_text.push_back(e);
        std::vector<char*> envp;
        for (auto& s : env_text) envp.push_back(s.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        if (!opts.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, opts.cwd.c_str());
        std::string exe = exe_.string();
        char* argv[] = {exe.data(), const_cast<char*>(arg), nullptr};
        // The child inherits the limit; this test process has no other thread opening files.
        rlimit saved{};
        ::getrlimit(RLIMIT_NOFILE, &saved);
        if (opts.max_files) {
            rlimit low = saved;
            low.rlim_cur = *opts.max_files;
            ::setrlimit(RLIMIT_NOFILE, &low);
        }
        pid_t pid = 0;
        EXPECT_EQ(::posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, envp.data()), 0);
        if (opts.max_files) ::setrlimit(RLIMIT_NOFILE, &saved);
        posix_spawn_file_actions_destroy(&fa);
        children_.push_back(pid);
        return pid;
    }

    // Exit status, or -1 when it did not end within the limit.
    int wait_exit(pid_t pid, std::chrono::milliseconds limit = test_support::kPatience) {
        const auto end = Clock::now() + limit;
        int status = 0;
        while (Clock::now() < end) {
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                std::erase(children_, pid);
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(5ms);
        }
        return -1;
    }

    std::filesystem::path sock() const { return dir_ / "runtime" / "daemon.sock"; }
    std::string status() { return rpc_call(sock(), R"({"method":"system.status","id":1})"); }
    bool serving(std::chrono::milliseconds limit = test_support::kPatience) {
        return test_support::eventually([&] { return status().find(R"("running":true)") != std::string::npos; }, limit);
    }

    test_support::TempDir dir_{"cv-binary"};
    std::filesystem::path exe_;
    std::vector<pid_t> children_;
};

TEST_F(BinaryTest, RunServesUntilSigterm) {
    dir_.write("config.toml", "[proxy]\nurl = \"http://trader:hunter2@127.0.0.1:3128\"\n");
    const std::string out = (dir_ / "out.txt").string();
    const pid_t pid = spawn("run", out);
    ASSERT_TRUE(serving());
    const std::string st = status();
    EXPECT_NE(st.find(R"("version":"2.2.1","proxy":"http://trader:***@127.0.0.1:3128"})"), std::string::npos) << st;
    EXPECT_EQ(read_file(dir_ / "runtime" / "daemon.pid"), std::to_string(pid));
    struct stat s {};
    ASSERT_EQ(::stat((dir_ / "runtime" / "daemon.pid").c_str(), &s), 0);
    EXPECT_EQ(s.st_mode & 0777, 0600u);
    EXPECT_TRUE(is_lock_held(dir_.path()));

    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_EQ(wait_exit(pid), 0);
    EXPECT_FALSE(std::filesystem::exists(sock()));
    EXPECT_FALSE(is_lock_held(dir_.path()));
    // No pid of an ended daemon is left for someone to kill.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "runtime" / "daemon.pid"));
    const std::string log = read_file(out);
    EXPECT_NE(log.find("foreground mode, data_dir=" + dir_.string()), std::string::npos) << log;
    EXPECT_NE(log.find("routing exchange traffic through proxy proxy=http://trader:***@127.0.0.1:3128"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("hunter2"), std::string::npos) << log;
    EXPECT_NE(log.find("key=service.base"), std::string::npos) << log;
    EXPECT_NE(log.find("daemon shutdown complete"), std::string::npos) << log;
}

TEST_F(BinaryTest, ShutdownRequestEndsWithStatusZero) {
    dir_.write("config.toml", "");
    const pid_t pid = spawn("run", (dir_ / "out.txt").string());
    ASSERT_TRUE(serving());
    EXPECT_EQ(rpc_call(sock(), R"({"method":"system.shutdown","id":"x"})"),
              "{\"jsonrpc\":\"2.0\",\"result\":{\"ok\":true},\"id\":\"x\"}\n");
    EXPECT_EQ(wait_exit(pid), 0);
    EXPECT_FALSE(std::filesystem::exists(sock()));
}

TEST_F(BinaryTest, SecondRunIsRefusedAndAKilledDaemonFreesTheLockAtOnce) {
    dir_.write("config.toml", "");
    const pid_t first = spawn("run", (dir_ / "first.txt").string());
    ASSERT_TRUE(serving());

    const auto t0 = Clock::now();
    const pid_t second = spawn("run", (dir_ / "second.txt").string());
    EXPECT_EQ(wait_exit(second, 30000ms), 1);
    const auto waited = Clock::now() - t0;
    EXPECT_GE(waited, 4900ms);
    EXPECT_LE(waited, 20000ms);  // gave up after its wait, however slow the machine
    EXPECT_NE(read_file(dir_ / "second.txt")
                  .find("Error: another corvanite daemon is already running for " + dir_.string() +
                        " \u2014 stop it with `corvanite stop` before starting another"),
              std::string::npos)
        << read_file(dir_ / "second.txt");
    // The first daemon is untouched.
    EXPECT_TRUE(serving());
    EXPECT_EQ(read_file(dir_ / "runtime" / "daemon.pid"), std::to_string(first));

    ASSERT_EQ(::kill(first, SIGKILL), 0);
    EXPECT_EQ(wait_exit(first), 128 + SIGKILL);
    EXPECT_TRUE(std::filesystem::exists(sock()));  // stale, left by the killed daemon
    // Free the moment the holder died, so the next start has nothing to wait for; how long a
    // loaded machine takes to start it says nothing about the lock.
    EXPECT_FALSE(is_lock_held(dir_.path()));
    const pid_t third = spawn("run", (dir_ / "third.txt").string());
    ASSERT_TRUE(serving());
    EXPECT_EQ(read_file(dir_ / "runtime" / "daemon.pid"), std::to_string(third));
    ::kill(third, SIGINT);
    EXPECT_EQ(wait_exit(third), 0);
}

TEST_F(BinaryTest, MissingConfigFailsWithTheLoadersMessage) {
    const pid_t pid = spawn("run", (dir_ / "out.txt").string());
    EXPECT_EQ(wait_exit(pid), 1);
    const std::string log = read_file(dir_ / "out.txt");
    EXPECT_NE(log.find("Error: failed to load config: failed to read config: "), std::string::npos) << log;
    EXPECT_FALSE(is_lock_held(dir_.path()));
}

TEST_F(BinaryTest, DaemonModeDetachesAndHoldsItsPidFile) {
    dir_.write("config.toml", "");
    dir_.write("runtime/daemon.log", "earlier line\n");
    const pid_t starter = spawn("daemon", (dir_ / "out.txt").string());
    EXPECT_EQ(wait_exit(starter), 0);
    ASSERT_TRUE(serving()) << read_file(dir_ / "out.txt") << read_file(dir_ / "runtime" / "daemon.log");
    const std::string pid_text = read_file(dir_ / "runtime" / "daemon.pid");
    ASSERT_FALSE(pid_text.empty());
    EXPECT_EQ(pid_text.back(), '\n');
    const pid_t daemon_pid = std::stoi(pid_text);
    EXPECT_NE(daemon_pid, starter);

    // Its pid file stays locked, its directory is the data directory, its mask 027.
    const int fd = ::open((dir_ / "runtime" / "daemon.pid").c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(daemon_pid) + "/cwd"), dir_.path());
    EXPECT_NE(read_file("/proc/" + std::to_string(daemon_pid) + "/status").find("Umask:\t0027"), std::string::npos);

    const std::string log = read_file(dir_ / "runtime" / "daemon.log");
    EXPECT_EQ(log.rfind("earlier line\n", 0), 0u) << log;  // appended, not truncated
    EXPECT_NE(log.find("daemon started, data_dir=" + dir_.string()), std::string::npos) << log;
    struct stat s {};
    ASSERT_EQ(::stat((dir_ / "runtime" / "daemon.log").c_str(), &s), 0);
    EXPECT_EQ(s.st_mode & 0777, 0600u);

    ASSERT_EQ(::kill(daemon_pid, SIGTERM), 0);
    EXPECT_TRUE(test_support::eventually(
        [&] { return !std::filesystem::exists(sock()) && !is_lock_held(dir_.path()); }));
    EXPECT_NE(read_file(dir_ / "runtime" / "daemon.log").find("daemon shutdown complete"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "runtime" / "daemon.pid"));
}

TEST_F(BinaryTest, EchoedServiceKeyNeverReachesTheDaemonLog) {
    // The history service sits behind a gateway that answers with the request it was sent.
    test_support::HttpServer service;
    service.set_handler([](const test_support::HttpRequest& req) -> std::optional<test_support::HttpResponse> {
        return test_support::HttpResponse::json(
            502, R"({"error":"GET / HTTP/1.1\r\nX-API-Key: )" + req.headers.value("X-API-Key") +
                     R"(\r\nProxy-Authorization: Basic dXNlcjpodW50ZXIy\r\n"})");
    });
    dir_.write("endpoints.toml", "service.base = \"" + service.url() + "\"\n");
    dir_.write("config.toml", "[exchanges.okx-swap]\nenabled = false\napi_key = \"k\"\napi_secret = \"s\"\n"
                              "api_passphrase = \"p\"\n");
    test_support::ScopedEnv endpoints("CORVANITE_ENDPOINTS", (dir_ / "endpoints.toml").string());
    test_support::ScopedEnv key("CORVANITE_SERVICE_KEY", "svc-key-on-the-wire");
    const std::string out = (dir_ / "out.txt").string();
    const pid_t pid = spawn("run", out);
    ASSERT_TRUE(serving());
    (void)rpc_call(sock(), R"({"method":"ticket.query_history","id":1})");
    EXPECT_EQ(service.request_count(), 1u);
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_EQ(wait_exit(pid), 0);
    const std::string log = read_file(out);
    EXPECT_NE(log.find(R"(X-API-Key: ***\\r\\nProxy-Authorization: ***\\r\\n)"), std::string::npos) << log;
    EXPECT_EQ(log.find("svc-key-on-the-wire"), std::string::npos) << log;
    EXPECT_EQ(log.find("dXNlcj"), std::string::npos) << log;
}

TEST_F(BinaryTest, DaemonModeResolvesARelativeDataDirectory) {
    dir_.write("config.toml", "");
    const pid_t starter = spawn("daemon", (dir_ / "out.txt").string(),
                                {.data_dir = dir_.path().filename().string(), .cwd = dir_.path().parent_path().string()});
    EXPECT_EQ(wait_exit(starter), 0);
    ASSERT_TRUE(serving()) << read_file(dir_ / "out.txt");
    const std::string pid_text = read_file(dir_ / "runtime" / "daemon.pid");
    ASSERT_FALSE(pid_text.empty());
    const pid_t daemon_pid = std::stoi(pid_text);
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(daemon_pid) + "/cwd"), dir_.path());
    EXPECT_NE(read_file(dir_ / "runtime" / "daemon.log").find("daemon started, data_dir=" + dir_.string()),
              std::string::npos);
    ASSERT_EQ(::kill(daemon_pid, SIGTERM), 0);
    EXPECT_TRUE(test_support::eventually(
        [&] { return !std::filesystem::exists(sock()) && !is_lock_held(dir_.path()); }));
}

std::size_t count_of(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

TEST_F(BinaryTest, OutOfDescriptorsTheAcceptLoopBacksOffAndRecovers) {
#ifdef CORVANITE_UBSAN
    // The undefined-behaviour checker probes an object's type through a pipe of its own: in a
    // process out of descriptors that fails and it reports a false type error and aborts.
    GTEST_SKIP() << "the type checker cannot run out of descriptors";
#endif
    dir_.write("config.toml", "");
    const std::string out = (dir_ / "out.txt").string();
    const pid_t pid = spawn("run", out, {.max_files = 64});
    ASSERT_TRUE(serving());

    std::vector<int> idle;
    for (int i = 0; i < 100; ++i) {
        const int fd = connect_to(sock());  // held open, sending nothing
        ASSERT_GE(fd, 0) << i;
        idle.push_back(fd);
    }
    // The daemon has run out of descriptors: its accept fails. From the first failure on, a
    // spinning loop would fill the log within this window.
    ASSERT_TRUE(test_support::eventually([&] { return count_of(read_file(out), "accept error") >= 1; }))
        << read_file(out);
    test_support::quiet_for(500ms);
    const std::size_t errors = count_of(read_file(out), "accept error");
    EXPECT_GE(errors, 1u);
    EXPECT_LE(errors, 12u) << "the accept loop logs every try";
    EXPECT_LT(read_file(out).size(), 64u * 1024) << "the log grows without bound";

    for (const int fd : idle) ::close(fd);
    // Once descriptors are free again the next try gets through.
    EXPECT_TRUE(serving());
    EXPECT_NE(read_file(out).find("accepting connections again"), std::string::npos) << read_file(out);
    ::kill(pid, SIGTERM);
    EXPECT_EQ(wait_exit(pid), 0);
}

// The test-only cancel pause is said at start and bounded; while cancels wait it out, requests
// that need no ticket order are answered and SIGTERM ends the daemon: no runtime thread waits.
TEST_F(BinaryTest, CancelPauseIsBoundedAndHoldsNoThread) {
    dir_.write("config.toml", "");
    const std::string out = (dir_ / "out.txt").string();
    const pid_t pid = spawn("run", out, {.env = {"CORVANITE_CANCEL_PAUSE_MS=4294967295"}});
    ASSERT_TRUE(serving());
    const std::string start_log = read_file(out);
    EXPECT_NE(start_log.find("CORVANITE_CANCEL_PAUSE_MS is above the longest pause; the longest holds"), std::string::npos)
        << start_log;
    EXPECT_NE(start_log.find("CORVANITE_CANCEL_PAUSE_MS is set (tests only)"), std::string::npos) << start_log;
    EXPECT_NE(start_log.find("pause_ms=5000"), std::string::npos) << start_log;

    // More cancels than the daemon has runtime threads; they take turns, 5 s each.
    constexpr int kCancels = 10;
    std::atomic<int> answered{0};
    std::vector<std::thread> cancels;
    for (int i = 0; i < kCancels; ++i) {
        cancels.emplace_back([&] {
            (void)rpc_call(sock(), R"({"method":"ticket.cancel","params":{"symbol":"BTCUSDT"},"id":2})");
            ++answered;
        });
    }
    ASSERT_TRUE(test_support::eventually([&] { return read_file(out).find("forwarding paused") != std::string::npos; }));
    EXPECT_NE(status().find(R"("running":true)"), std::string::npos);
    EXPECT_LT(answered.load(), kCancels) << "status was answered only once every cancel had been";

    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_EQ(wait_exit(pid), 0);
    for (auto& t : cancels) t.join();
}

TEST_F(BinaryTest, TheUsersDebugFilterReachesExecutorTargets) {
    dir_.write("config.toml", "");
    const std::string out = (dir_ / "out.txt").string();
    const pid_t pid = spawn("run", out, {.env = {"CORVANITE_LOG=debug"}});
    ASSERT_TRUE(serving());
    ::kill(pid, SIGTERM);
    EXPECT_EQ(wait_exit(pid), 0);
    const std::string log = read_file(out);
    EXPECT_NE(log.find("DEBUG executor::daemon::rpc_server: RPC request method=system.status"), std::string::npos) << log;

    // Without it, INFO as before.
    const std::string quiet = (dir_ / "quiet.txt").string();
    const pid_t second = spawn("run", quiet);
    ASSERT_TRUE(serving());
    ::kill(second, SIGTERM);
    EXPECT_EQ(wait_exit(second), 0);
    EXPECT_EQ(read_file(quiet).find("DEBUG"), std::string::npos) << read_file(quiet);
    EXPECT_NE(read_file(quiet).find("INFO executor::daemon: foreground mode"), std::string::npos) << read_file(quiet);
}

}  // namespace
}  // namespace corvanite::daemon::test
