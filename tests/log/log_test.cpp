#include "exchange_lib/log/log.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_env.hpp"

namespace corvanite::log {
namespace {

using test_support::ScopedEnv;
using test_support::TempDir;

// Sends log lines to a file for the test's duration, without colour; restores stderr after.
class LogFile {
public:
    explicit LogFile(Color color = Color::Never) : path_(dir_ / "log.txt") {
        fd_ = ::open(path_.c_str(), O_CREAT | O_WRONLY | O_APPEND | O_TRUNC, 0600);
        set_color(color);
        set_output_fd(fd_);
    }
    ~LogFile() {
        set_output_fd(2);
        set_color(Color::Auto);
        ::close(fd_);
    }
    std::string text() const {
        std::string out;
        if (FILE* f = std::fopen(path_.c_str(), "rb")) {
            char buf[4096];
            std::size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
            std::fclose(f);
        }
        return out;
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::string t = text();
        std::size_t start = 0;
        for (std::size_t nl; (nl = t.find('\n', start)) != std::string::npos; start = nl + 1)
            out.push_back(t.substr(start, nl - start));
        return out;
    }

private:
    TempDir dir_;
    std::string path_;
    int fd_;
};

class LogTest : public ::testing::Test {
protected:
    void SetUp() override { reset_filter(); }
    void TearDown() override { reset_filter(); }
};

struct FilterCase {
    const char* name;
    std::optional<std::string> env;         // CORVANITE_LOG
    std::vector<std::string_view> extra;    // directives added in code by init
    const char* target;
    Level level;
    bool expected;
};

class FilterTable : public ::testing::TestWithParam<FilterCase> {
protected:
    void TearDown() override { reset_filter(); }
};

TEST_P(FilterTable, Decides) {
    const auto& c = GetParam();
    ScopedEnv env("CORVANITE_LOG", c.env);
    if (c.extra.size() == 2)
        init({c.extra[0], c.extra[1]});
    else if (c.extra.size() == 1)
        init({c.extra[0]});
    else
        init();
    EXPECT_EQ(enabled(c.target, c.level), c.expected)
        << "env=" << c.env.value_or("<unset>") << " target=" << c.target << " level=" << level_name(c.level);
}

const FilterCase kFilterCases[] = {
    {"default_info_shows_info", std::nullopt, {}, "corvanite::proxy", Level::Info, true},
    {"default_info_hides_debug", std::nullopt, {}, "corvanite::proxy", Level::Debug, false},
    {"empty_env_is_default", "", {}, "executor::daemon", Level::Info, true},
    {"error_directive_hides_warn", "corvanite::ws_stream=error", {}, "corvanite::ws_stream", Level::Warn, false},
    {"error_directive_keeps_error", "corvanite::ws_stream=error", {}, "corvanite::ws_stream", Level::Error, true},
    {"directive_covers_children", "corvanite::ws_stream=error", {}, "corvanite::ws_stream::binance", Level::Warn, false},
    {"sibling_unaffected", "corvanite::ws_stream=error", {}, "corvanite::proxy", Level::Warn, true},
    {"prefix_only_at_boundary", "corvanite::ws_stream=error", {}, "corvanite::ws_streamer", Level::Warn, true},
    {"partial_segment_no_match", "corvanite::ws=error", {}, "corvanite::ws_stream", Level::Warn, true},
    {"longest_match_wins_quiet", "corvanite=debug,corvanite::ws_api=warn", {}, "corvanite::ws_api::okx::task", Level::Info, false},
    {"longest_match_wins_loud", "corvanite::ws_api=warn,corvanite=debug", {}, "corvanite::proxy", Level::Debug, true},
    {"other_targets_keep_default", "corvanite=debug", {}, "executor::daemon", Level::Debug, false},
    {"bare_level_sets_default", "warn", {}, "pelmaris::utils", Level::Info, false},
    {"bare_level_with_directive", "debug,corvanite=warn", {}, "executor::daemon", Level::Debug, true},
    {"directive_beats_bare_level", "debug,corvanite=warn", {}, "corvanite::net", Level::Info, false},
    {"bare_target_enables_all", "executor::daemon", {}, "executor::daemon::rpc_server", Level::Trace, true},
    {"off_disables_error", "corvanite=off", {}, "corvanite::proxy", Level::Error, false},
    {"levels_any_case", "corvanite=DEBUG", {}, "corvanite::proxy", Level::Debug, true},
    {"blanks_around_items", " corvanite = trace , warn ", {}, "corvanite::x", Level::Trace, true},
    {"later_same_target_replaces", "corvanite=error,corvanite=debug", {}, "corvanite::x", Level::Debug, true},
    {"invalid_item_skipped", "corvanite=loud,executor=debug", {}, "executor::x", Level::Debug, true},
    // The daemon's fixed directives, added after the environment.
    {"daemon_defaults", std::nullopt, {"corvanite=info", "executor=info"}, "executor::daemon", Level::Info, true},
    {"daemon_keeps_info_under_quiet_default", "error", {"corvanite=info", "executor=info"}, "corvanite::proxy", Level::Info, true},
    {"daemon_quiet_default_elsewhere", "error", {"corvanite=info", "executor=info"}, "pelmaris::utils", Level::Warn, false},
    {"env_debug_survives_fixed_info", "corvanite=debug", {"corvanite=info", "executor=info"}, "corvanite::proxy", Level::Debug, true},
    // The user's own directive for a fixed target wins over the fixed one, quieter or louder.
    {"env_warn_for_fixed_target_wins", "corvanite=warn", {"corvanite=info", "executor=info"}, "corvanite::proxy", Level::Info, false},
    {"env_warn_for_fixed_target_keeps_warn", "corvanite=warn", {"corvanite=info", "executor=info"}, "corvanite::proxy", Level::Warn, true},
    {"fixed_info_over_other_env_target", "corvanite=warn", {"corvanite=info", "executor=info"}, "executor::ticket_executor", Level::Info, true},
    // A verbose default reaches the fixed targets: DEBUG from executors with CORVANITE_LOG=debug.
    {"env_debug_default_reaches_executors", "debug", {"corvanite=info", "executor=info"}, "executor::ticket_executor", Level::Debug, true},
    {"env_trace_default_reaches_library", "trace", {"corvanite=info", "executor=info"}, "corvanite::ws_stream::binance", Level::Trace, true},
    {"env_debug_child_under_fixed", "executor::strategy=debug", {"corvanite=info", "executor=info"}, "executor::strategy::maker_l2", Level::Debug, true},
    {"env_debug_child_leaves_sibling_info", "executor::strategy=debug", {"corvanite=info", "executor=info"}, "executor::daemon", Level::Debug, false},
    {"env_debug_default_quiet_child", "debug,executor::daemon=warn", {"corvanite=info", "executor=info"}, "executor::daemon::rpc_server", Level::Info, false},
    {"env_debug_default_with_child", "debug,executor::daemon=warn", {"corvanite=info", "executor=info"}, "executor::supervisor", Level::Debug, true},
    {"env_child_quieter_than_fixed", "corvanite::ws_stream=error", {"corvanite=info", "executor=info"}, "corvanite::ws_stream", Level::Warn, false},
};

INSTANTIATE_TEST_SUITE_P(Directives, FilterTable, ::testing::ValuesIn(kFilterCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LogTest, ErrorDirectiveHidesOneTargetsWarnLinesOnly) {
    ScopedEnv env("CORVANITE_LOG", "corvanite::ws_stream=error");
    init({"corvanite=info", "executor=info"});
    LogFile file;
    Capture cap;
    warn("corvanite::ws_stream", "connection failed, wait 1s to retry", {{"e", "refused"}});
    warn("corvanite::proxy", "proxy warning", {{"url", "http://p:3128"}});
    error("corvanite::ws_stream", "stream broken");

    EXPECT_EQ(cap.count("connection failed, wait 1s to retry"), 0u);
    ASSERT_EQ(cap.count("proxy warning", Level::Warn), 1u);
    EXPECT_EQ(cap.find("proxy warning")[0].field("url"), "http://p:3128");
    EXPECT_EQ(cap.count("stream broken"), 1u);
    auto lines = file.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("corvanite::proxy: proxy warning"), std::string::npos);
    EXPECT_NE(lines[1].find("ERROR corvanite::ws_stream: stream broken"), std::string::npos);
}

TEST_F(LogTest, InvalidDirectiveIsReportedOnce) {
    ScopedEnv env("CORVANITE_LOG", "corvanite=loud,executor=debug");
    LogFile file;
    Capture cap;
    init();
    auto ev = cap.find("ignoring invalid log directive", Level::Warn);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].target, "corvanite::log");
    EXPECT_EQ(ev[0].field("directive"), "corvanite=loud");
    EXPECT_FALSE(add_directive("a=b=c"));
    EXPECT_FALSE(add_directive("bad target=info"));
    EXPECT_TRUE(add_directive("corvanite::x=trace"));
}

TEST_F(LogTest, DisabledLevelNeverFormatsItsFields) {
    LogFile file;
    Capture cap;
    int made = 0;
    auto costly = [&] {
        ++made;
        return std::string("Balance { amount: 1.5 }");
    };
    debug("corvanite::proxy", "not shown", {{"record", lazy(costly)}});
    trace("executor::daemon", "not shown", {{"record", lazy(costly)}});
    EXPECT_EQ(made, 0);
    EXPECT_TRUE(cap.events().empty());
    EXPECT_TRUE(file.text().empty());

    // The same call once a directive lets DEBUG through: made once, shared by line and capture.
    ASSERT_TRUE(add_directive("corvanite::proxy=debug"));
    debug("corvanite::proxy", "shown", {{"record", lazy(costly)}});
    EXPECT_EQ(made, 1);
    ASSERT_EQ(cap.count("shown", Level::Debug), 1u);
    EXPECT_EQ(cap.find("shown")[0].field("record"), "Balance { amount: 1.5 }");
    EXPECT_NE(file.text().find("record=\"Balance { amount: 1.5 }\""), std::string::npos);
    // Other targets stay at the default.
    debug("corvanite::net", "still hidden", {{"record", lazy(costly)}});
    EXPECT_EQ(made, 1);
}

TEST_F(LogTest, LineLayout) {
    LogFile file;
    info("corvanite::proxy", "routing exchange traffic through proxy",
         {{"proxy", "http://user:***@p:3128"},
          {"count", 3},
          {"neg", -7L},
          {"big", 18446744073709551615ULL},
          {"price", 25000.0},
          {"tiny", 0.00009},
          {"ok", true},
          {"blank", "two words"},
          {"quote", "say \"hi\""},
          {"empty", ""},
          {"nl", "a\nb"}});
    warn("executor::daemon", "multi\nline message");
    auto lines = file.lines();
    ASSERT_EQ(lines.size(), 2u);
    std::regex layout(
        R"(^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)\.\d{6}Z  INFO corvanite::proxy: routing exchange traffic through proxy )"
        R"(proxy=http://user:\*\*\*@p:3128 count=3 neg=-7 big=18446744073709551615 price=25000\.0 tiny=9e-5 ok=true )"
        R"(blank="two words" quote="say \\"hi\\"" empty="" nl="a\\nb"$)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, layout)) << lines[0];
    EXPECT_NE(lines[1].find("  WARN executor::daemon: multi\\nline message"), std::string::npos) << lines[1];

    // The time stamp is the current UTC time.
    std::tm tm{};
    tm.tm_year = std::stoi(m[1]) - 1900;
    tm.tm_mon = std::stoi(m[2]) - 1;
    tm.tm_mday = std::stoi(m[3]);
    tm.tm_hour = std::stoi(m[4]);
    tm.tm_min = std::stoi(m[5]);
    tm.tm_sec = std::stoi(m[6]);
    auto logged = static_cast<long long>(timegm(&tm));
    auto now = static_cast<long long>(std::time(nullptr));
    EXPECT_LE(std::llabs(now - logged), 5);
}

TEST_F(LogTest, LevelColourFollowsTerminalAndNoColor) {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    int tty = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(tty, 0);
    auto read_all = [&] {
        std::string out;
        char buf[4096];
        ::fcntl(master, F_SETFL, O_NONBLOCK);
        ssize_t n;
        while ((n = ::read(master, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
        return out;
    };
    struct Case {
        std::optional<std::string> no_color;
        bool coloured;
    } cases[] = {{std::nullopt, true}, {"", true}, {"1", false}};
    for (const auto& c : cases) {
        ScopedEnv env("NO_COLOR", c.no_color);
        set_color(Color::Auto);
        set_output_fd(tty);
        warn("corvanite::proxy", "coloured?");
        std::string out = read_all();
        EXPECT_EQ(out.find("\x1b[33m WARN\x1b[0m") != std::string::npos, c.coloured)
            << "NO_COLOR=" << c.no_color.value_or("<unset>") << ": " << out;
    }
    set_output_fd(2);
    ::close(tty);
    ::close(master);

    // Not a terminal: no colour, whatever NO_COLOR says.
    ScopedEnv env("NO_COLOR", std::nullopt);
    LogFile file(Color::Auto);
    error("corvanite::proxy", "plain");
    EXPECT_EQ(file.text().find('\x1b'), std::string::npos);
}

TEST_F(LogTest, CapturesAreIndependentAndSeeOnlyWhatPasses) {
    LogFile file;
    Capture outer;
    info("corvanite::a", "first");
    {
        Capture inner;
        info("corvanite::a", "second", {{"n", 2}});
        debug("corvanite::a", "hidden");
        ASSERT_EQ(inner.events().size(), 1u);
        EXPECT_EQ(inner.events()[0].field("n"), "2");
        EXPECT_TRUE(inner.events()[0].has_field("n"));
        EXPECT_FALSE(inner.events()[0].has_field("m"));
    }
    error("corvanite::a", "third");
    EXPECT_EQ(outer.events().size(), 3u);
    EXPECT_EQ(outer.at_least(Level::Error).size(), 1u);
    outer.clear();
    EXPECT_TRUE(outer.events().empty());
}

TEST_F(LogTest, ConcurrentWritersNeverSplitALine) {
    LogFile file;
    constexpr int kThreads = 4, kEach = 1500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; ++i) {
                info("corvanite::load", "event", {{"thread", t}, {"i", i}, {"pad", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"}});
                if (i % 500 == 0) add_directive(i % 1000 == 0 ? "corvanite::other=debug" : "corvanite::other=info");
            }
        });
    for (auto& th : threads) th.join();
    auto lines = file.lines();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kEach));
    std::regex one(R"(^\S+Z  INFO corvanite::load: event thread=\d i=\d+ pad=x{40}$)");
    for (const auto& l : lines) ASSERT_TRUE(std::regex_match(l, one)) << l;
}

}  // namespace
}  // namespace corvanite::log
