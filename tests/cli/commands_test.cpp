// The daemon-calling commands through the real binary, against a stand-in socket in a
// temporary data directory: what is sent, what is printed, and the exit statuses.
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <sstream>
#include <thread>

#include <regex>

#include <gtest/gtest.h>

#include "exchange_lib/runtime/clock.hpp"
#include "executor/pub_cli/daemon_ctl.hpp"
#include "executor/pub_cli/rpc_client.hpp"
#include "executor/signal_manager/registry_db.hpp"
#include "tests/cli/helpers.hpp"
#include "tests/support/temp_env.hpp"

namespace corvanite::cli_test {
namespace {

struct Commands : DataDirTest {
    std::string no_daemon() const { return "Error: cannot connect to " + socket.string() + ": daemon not running?\n"; }
};

std::string request(const std::string& method, const std::string& params) {
    return R"({"jsonrpc":"2.0","method":")" + method + R"(","params":)" + params + R"(,"id":1})" + "\n";
}

TEST_F(Commands, SendExactlyTheirRequestAndPrintTheResult) {
    struct Case {
        std::string line;
        std::string method;
        std::string params;
    };
    const std::vector<Case> cases = {
        {"ticket place --exchange binance-futures --symbol dogeusdt --target-position 2", "ticket.place",
         R"({"exchange":"binance-futures","symbol":"dogeusdt","strategy":"maker","target_position":2.0,"time_constraint_ms":300000})"},
        {"ticket place --exchange okx-swap --symbol DOGE-USDT-SWAP --target-position -0.5 --strategy twap "
         "--time-constraint-ms 60000",
         "ticket.place",
         R"({"exchange":"okx-swap","symbol":"DOGE-USDT-SWAP","strategy":"twap","target_position":-0.5,"time_constraint_ms":60000})"},
        {"ticket place --exchange x --symbol ETHBTC --target-position 0.25 --time-constraint-ms 86400000",
         "ticket.place",
         R"({"exchange":"x","symbol":"ETHBTC","strategy":"maker","target_position":0.25,"time_constraint_ms":86400000})"},
        {"ticket query", "ticket.query", "{}"},
        {"ticket query --ticket-id tkt_1 --to-ms=-1 --from-ms 5 --symbol BTCUSDT --status CANCEL --history",
         "ticket.query_history",
         R"({"status":"CANCEL","symbol":"BTCUSDT","from_ms":5,"to_ms":-1,"ticket_id":"tkt_1"})"},
        // A status in any letter case is sent as the daemon spells it, as symbols match in any case.
        {"ticket query --status open --symbol ethbtc", "ticket.query", R"({"status":"OPEN","symbol":"ethbtc"})"},
        {"ticket query --status Complete --history", "ticket.query_history", R"({"status":"COMPLETE"})"},
        {"tca", "tca.query", R"({"limit":100})"},
        {"tca --limit 0", "tca.query", R"({"limit":0})"},
        {"tca --symbol BTCUSDT --limit 5 --ticket-id t --history", "tca.query_history",
         R"({"limit":5,"ticket_id":"t","symbol":"BTCUSDT"})"},
        {"executor start --exchange kraken-spot", "executor.start", R"({"exchange":"kraken-spot"})"},
        {"executor stop --exchange okx-swap", "executor.stop", R"({"exchange":"okx-swap"})"},
        {"status", "system.status", "{}"},
    };
    FakeDaemon fake(socket, [](const std::string&) { return result_line(R"({"b":1,"a":[true,null]})"); });
    std::size_t seen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto r = run(c.line);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "{\n  \"b\": 1,\n  \"a\": [\n    true,\n    null\n  ]\n}\n");
        auto requests = fake.requests();
        ASSERT_EQ(requests.size(), seen + 1);
        EXPECT_EQ(requests.back(), request(c.method, c.params));
        seen = requests.size();
    }
}

TEST_F(Commands, LocalChecksFailBeforeAnyConnection) {
    struct Case {
        std::string line;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"ticket place --exchange x --symbol y --target-position 1 --time-constraint-ms 59999",
         "--time-constraint-ms must be between 60000 and 86400000"},
        {"ticket place --exchange x --symbol y --target-position 1 --time-constraint-ms 86400001",
         "--time-constraint-ms must be between 60000 and 86400000"},
        {"ticket place --exchange x --symbol y --target-position 1 --strategy MAKER --time-constraint-ms 1",
         "--time-constraint-ms must be between 60000 and 86400000"},
        {"ticket place --exchange x --symbol y --target-position 1 --strategy MAKER",
         "invalid strategy: MAKER. Must be maker, taker or twap"},
        {"ticket query --status pending", "invalid status pending — must be NEW, OPEN, COMPLETE, or CANCEL"},
        {"ticket query --status OPENED", "invalid status OPENED — must be NEW, OPEN, COMPLETE, or CANCEL"},
        {"ticket cancel", "must specify --ticket-id, --symbol, or --all"},
    };
    FakeDaemon fake(socket, [](const std::string&) { return result_line("{}"); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto r = run(c.line);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Error: " + c.error + "\n");
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(fake.requests().empty());
}

// What the number reader refuses never reaches the daemon: a usage error naming the option.
TEST_F(Commands, ANumberThatIsNotFiniteOrIsEmptyIsAUsageError) {
    FakeDaemon fake(socket, [](const std::string&) { return result_line("{}"); });
    for (const std::string value : {"NaN", "inf", "-inf", "infinity", ""}) {
        SCOPED_TRACE(value);
        auto r = run_corvanite({"ticket", "place", "--exchange", "x", "--symbol", "y", "--target-position=" + value,
                                "--strategy", "maker"},
                               env);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("--target-position"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("'--strategy'"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(Commands, CancelCountsAndNotFound) {
    struct Case {
        std::string line;
        std::string reply;
        int status;
        std::string out;
        std::string err;
        std::string sent;
    };
    const std::vector<Case> cases = {
        {"ticket cancel --ticket-id tkt_9", error_line(13, "ticket not found"), 13, "", "Error: ticket not found\n",
         request("ticket.cancel", R"({"ticket_id":"tkt_9"})")},
        {"ticket cancel --ticket-id tkt_9", error_line(130, "other"), 10, "",
         "Error: RPC error: {\"code\":130,\"message\":\"other\"}\n",
         request("ticket.cancel", R"({"ticket_id":"tkt_9"})")},
        {"ticket cancel --ticket-id tkt_9", result_line("{}"), 0, "canceled 1 ticket(s).\n", "",
         request("ticket.cancel", R"({"ticket_id":"tkt_9"})")},
        {"ticket cancel --all", result_line(R"({"canceled":3})"), 0, "canceled 3 ticket(s).\n", "",
         request("ticket.cancel_all", "{}")},
        {"ticket cancel --all", result_line(R"({"canceled":"3"})"), 0, "canceled 0 ticket(s).\n", "",
         request("ticket.cancel_all", "{}")},
        {"ticket cancel --symbol BTCUSDT", result_line(R"({"canceled":2})"), 0, "canceled 2 ticket(s).\n", "",
         request("ticket.cancel", R"({"symbol":"BTCUSDT"})")},
        {"ticket cancel --symbol BTCUSDT", error_line(13, "ticket not found"), 10, "",
         "Error: RPC error: {\"code\":13,\"message\":\"ticket not found\"}\n",
         request("ticket.cancel", R"({"symbol":"BTCUSDT"})")},
        {"ticket query --ticket-id tkt_9", error_line(13, "ticket not found"), 10, "",
         "Error: RPC error: {\"code\":13,\"message\":\"ticket not found\"}\n",
         request("ticket.query", R"({"ticket_id":"tkt_9"})")},
        {"stop", result_line(R"({"ok":true})"), 0, "corvanite stopped.\n", "", request("system.shutdown", "{}")},
        {"status",
         R"({"jsonrpc":"2.0","id":1})"
         "\n",
         0, "null\n", "", request("system.status", "{}")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line + " <- " + c.reply);
        FakeDaemon fake(socket, [&](const std::string&) { return c.reply; });
        auto r = run(c.line);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        ASSERT_EQ(fake.requests().size(), 1u);
        EXPECT_EQ(fake.requests()[0], c.sent);
    }
}

TEST_F(Commands, CancelWithMoreThanOneTargetIsAUsageErrorAndSendsNothing) {
    FakeDaemon fake(socket, [](const std::string&) { return result_line(R"({"canceled":3})"); });
    for (const char* line : {"ticket cancel --ticket-id tkt_9 --all", "ticket cancel --ticket-id tkt_9 --symbol BTCUSDT",
                             "ticket cancel --symbol ETHBTC --all"}) {
        SCOPED_TRACE(line);
        auto r = run(line);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("are alternatives"), std::string::npos) << r.err;
    }
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(Commands, AnAnswerThatCannotBeWrittenIsAnError) {
    FakeDaemon fake(socket, [](const std::string&) { return result_line(R"({"canceled":1,"version":"2.2.1"})"); });
    for (const char* line : {"status", "ticket query", "tca", "ticket cancel --all", "stop",
                             "executor stop --exchange okx-swap", "version", "--help", "ticket place -h"}) {
        SCOPED_TRACE(line);
        auto r = run_corvanite(words(line), env, {}, 20000, "/dev/full");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.rfind("Error: failed to write to standard output", 0), 0u) << r.err;
    }
}

TEST_F(Commands, HistoryThatIsNotConfiguredIsAnError) {
    FakeDaemon fake(socket, [](const std::string&) {
        return error_line(-32010, "history is not configured: service.base is not set");
    });
    for (const char* line : {"ticket query --history", "tca --history", "ticket query --history --symbol ETHBTC"}) {
        SCOPED_TRACE(line);
        auto r = run(line);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("Error: history is not configured: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("CORVANITE_ENDPOINTS"), std::string::npos) << r.err;
    }
}

TEST_F(Commands, ErrorsNameThePathTheyAreAbout) {
    // A data directory too long for a socket: said before anything is created.
    const auto long_dir = dir.path() / std::string(100, 'd');
    env["CORVANITE_DATA_DIR"] = long_dir.string();
    write_empty_config(long_dir);
    const std::string long_socket = (long_dir / "runtime" / "daemon.sock").string();
    const std::string limit = "the socket path " + long_socket + " is " + std::to_string(long_socket.size()) +
                              " bytes long, over the 107 bytes a Unix socket path can have";
    auto r = run("start");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("Error: cannot start the daemon: " + limit, 0), 0u) << r.err;
    EXPECT_FALSE(std::filesystem::exists(long_dir / "runtime"));
    r = run("run");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(limit), std::string::npos) << r.err;
    r = run("status");
    EXPECT_EQ(r.status, 10);
    EXPECT_EQ(r.err.rfind("Error: cannot connect to " + long_socket + ": daemon not running? (" + limit, 0), 0u)
        << r.err;

    // A step of start that fails names what it failed on.
    env["CORVANITE_DATA_DIR"] = dir.string();
    write_empty_config(dir.path());
    dir.write("runtime", "not a directory");
    r = run("start");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: cannot create " + (dir.path() / "runtime").string() + ": Not a directory\n");
}

TEST_F(Commands, WithoutHomeTheAccountsHomeIsUsed) {
    // Never a directory literally named "~" under the working directory.
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    env["CORVANITE_DATA_DIR"] = kUnset;
    env["HOME"] = kUnset;
    auto r = run("status");
    std::filesystem::current_path(cwd);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "~"));
    const passwd* pw = ::getpwuid(::geteuid());
    ASSERT_NE(pw, nullptr);
    if (r.status == 10) {
        EXPECT_EQ(r.err, "Error: cannot connect to " + std::string(pw->pw_dir) +
                             "/.corvanite/runtime/daemon.sock: daemon not running?\n");
    } else {
        EXPECT_EQ(r.status, 0) << r.err;  // a daemon of this account answered
    }
}

TEST_F(Commands, WithoutDaemonEveryCallExitsTen) {
    for (const char* line :
         {"stop", "status", "ticket query", "ticket cancel --ticket-id tkt_1", "tca",
          "executor start --exchange binance-futures", "ticket place --exchange x --symbol y --target-position 1"}) {
        SCOPED_TRACE(line);
        auto r = run(line);
        EXPECT_EQ(r.status, 10);
        EXPECT_EQ(r.err, no_daemon());
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(Commands, EntryBasics) {
    auto r = run("version");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "corvanite 2.2.1\n");
    env["CORVANITE_DATA_DIR"] = "/proc/nonexistent/x";
    r = run("--version");
    EXPECT_EQ(r.out, "corvanite 2.2.1\n");
    r = run("version");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "corvanite 2.2.1\n");

    r = run("");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Smart execution for crypto trading"), std::string::npos);
    r = run("stauts");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("'status'"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Usage: corvanite"), std::string::npos) << r.err;

    r = run("check credentials");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("run `corvanite set-credentials` first"), std::string::npos) << r.err;
    // Without a terminal there is nobody to ask for the wallet key.
    r = run("register-orderly --broker-id woofi_pro");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("failed to read wallet private key: "), std::string::npos) << r.err;
}

TEST_F(Commands, RelativeDataDirectoryIsUsedAsGiven) {
    // The binary runs in this test's working directory; a relative path names a folder there.
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    env["CORVANITE_DATA_DIR"] = "rel";
    auto r = run("stop");
    std::filesystem::current_path(cwd);
    EXPECT_EQ(r.status, 10);
    EXPECT_EQ(r.err, "Error: cannot connect to rel/runtime/daemon.sock: daemon not running?\n");
}

TEST_F(Commands, StartLeavesTheSameVersionAlone) {
    FakeDaemon fake(socket, [](const std::string&) { return result_line(R"({"version":"2.2.1","uptime":1})"); });
    auto r = run("start");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "corvanite already running (version 2.2.1).\n");
    EXPECT_EQ(fake.requests().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "runtime" / "daemon.pid"));
}

// Run in this process on a test clock: the holder is given its full ten seconds, then judged
// silent, without a test that waits them out. The entry prints every start failure alike
// ("Error: " and status 1; see StartNeedsAConfigThatLoads).
TEST_F(Commands, StartRefusesASilentDaemonHoldingTheLock) {
    std::filesystem::create_directories(dir.path() / "runtime");
    const int fd = ::open((dir.path() / "runtime" / "daemon.lock").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    FakeDaemon fake(socket, [](const std::string&) { return error_line(-32000, "busy"); });
    runtime::TestClock clock;
    std::atomic<bool> returned{false};
    pub_cli::Result<void> got;
    std::thread starter([&] {
        got = pub_cli::daemon_ctl::start(dir.path());
        returned = true;
    });
    // The first probe, then the holder's: its deadline is fixed by then.
    EXPECT_TRUE(test_support::wait_until([&] { return fake.requests().size() >= 2; }));
    clock.advance(std::chrono::milliseconds(9990));
    const std::size_t asked = fake.requests().size();
    EXPECT_TRUE(test_support::wait_until([&] { return fake.requests().size() >= asked + 2; }));
    EXPECT_FALSE(returned.load()) << "gave up before its ten seconds";
    clock.advance(std::chrono::milliseconds(10));
    EXPECT_TRUE(test_support::wait_until([&] { return returned.load(); }));
    starter.join();
    ::close(fd);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().exit_status, pub_cli::kExitError);
    EXPECT_EQ(got.error().message, "a corvanite daemon is running for " + dir.string() +
                                       " but is not answering RPC on " + socket.string() +
                                       ". Run `corvanite stop`; if that fails, kill the pid in runtime/daemon.pid.");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "runtime" / "daemon.pid"));
}

TEST_F(Commands, StartNeedsAConfigThatLoads) {
    const std::string path = (dir.path() / "config.toml").string();
    const std::string quoted = std::regex_replace(path, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
    const std::string fix = " Fix " + quoted +
                            ", or move it away and run `corvanite set-credentials` to start from an empty "
                            "configuration\\.\n";
    // No file: there is nothing to fix yet.
    auto r = run("start");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: no valid config at " + path + ". Run `corvanite set-credentials` first.\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "runtime"));
    // A file that does not load: its name, the place and the reason.
    const std::regex parse_error("Error: failed to parse config: " + quoted + ": .+ at line 2, column \\d+\\." + fix);
    for (const auto& [content, expected] : std::vector<std::pair<std::string, std::regex>>{
             {"[exchanges.okx-swap]\napi_key = \"k\n", parse_error},
             {"hl_master_address = \"x\"\n",
              std::regex("Error: " + quoted + ": `hl_master_address` is no longer supported\\.[\\s\\S]*" + fix)}}) {
        SCOPED_TRACE(content);
        dir.write("config.toml", content);
        r = run("start");
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(std::regex_match(r.err, expected)) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "runtime"));
    }
}

// Runs the binary with `args` in a child that first leaves a database-driver counter segment of
// its own pid in /dev/shm, as an earlier process of that pid would; with `as_uid`, the segment
// stays root's and the binary runs as that other account, which may not remove it.
RunResult run_after_stale_segment(const std::filesystem::path& dir, std::vector<std::string> args,
                                  std::optional<uid_t> as_uid = std::nullopt) {
    const std::string err_path = (dir / "err.txt").string();
    const std::string out_path = (dir / "out.txt").string();
    const int err_fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int out_fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    RunResult r;
    if (err_fd < 0 || out_fd < 0) return r;
    std::string bin = corvanite_binary().string();
    std::vector<char*> argv{bin.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The segment of this pid, which the program about to run here keeps.
        char name[40];
        signal_manager::driver_counter_path(name);
        const int seg = ::open(name, O_RDWR | O_CREAT, 0600);
        if (seg < 0 || ::ftruncate(seg, 4096) != 0) ::_exit(126);
        ::close(seg);
        if (as_uid && (::setgid(*as_uid) != 0 || ::setuid(*as_uid) != 0)) ::_exit(125);
        ::dup2(out_fd, STDOUT_FILENO);
        ::dup2(err_fd, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    const bool waited = pid > 0 && ::waitpid(pid, &status, 0) == pid;
    ::close(err_fd);
    ::close(out_fd);
    if (pid > 0) std::filesystem::remove("/dev/shm/mongoc-" + std::to_string(pid));
    if (waited && WIFEXITED(status)) r.status = WEXITSTATUS(status);
    r.out = read_file(out_path);
    r.err = read_file(err_path);
    return r;
}

// A database-driver counter segment left in /dev/shm by an earlier process that had the same
// pid: the command must not print the driver's warning about it.
TEST_F(Commands, ASegmentLeftByAnEarlierProcessOfThePidIsSilent) {
    auto r = run_after_stale_segment(dir.path(), {"version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "corvanite 2.2.1\n");
    EXPECT_EQ(r.err, "");
}

// The same segment left by another account: this one cannot remove it, and the driver's text
// still never shows, while the command's own standard error does.
TEST_F(Commands, ASegmentOfAnotherAccountIsSilentToo) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to leave a segment of another account";
    const uid_t nobody = 65534;
    auto r = run_after_stale_segment(dir.path(), {"version"}, nobody);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "corvanite 2.2.1\n");
    EXPECT_EQ(r.err, "");
    r = run_after_stale_segment(dir.path(), {"stauts"}, nobody);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.find("mongoc"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.rfind("error: unexpected argument 'stauts' found", 0), 0u) << r.err;
}

}  // namespace
}  // namespace corvanite::cli_test
