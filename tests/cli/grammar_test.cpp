// The grammar as a table: argument lists to the records they parse to, or to the exit status
// with which parsing ends.
#include <array>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "executor/pub_cli/grammar.hpp"
#include "tests/cli/helpers.hpp"

namespace corvanite::pub_cli {
namespace {

struct Parsed {
    std::variant<Cli, ParseExit> result;
    std::string out;
    std::string err;
};

Parsed parse_words(std::vector<std::string> words) {
    words.insert(words.begin(), "/usr/bin/corvanite");
    std::ostringstream out, err;
    auto r = parse(words, out, err);
    return {std::move(r), out.str(), err.str()};
}

TicketPlaceArgs place(std::string exchange, std::string symbol, double target, std::string strategy = "maker",
                      std::int64_t tc = 300000) {
    return {std::move(exchange), std::move(symbol), target, std::move(strategy), tc};
}

struct Case {
    std::string line;
    CliCommand expected;
};

TEST(Grammar, ParsesToRecords) {
    TicketQueryArgs history_query;
    history_query.status = "OPEN";
    history_query.from_ms = -5;
    history_query.to_ms = 20;
    history_query.history = true;

    TicketCancelArgs by_id{"tkt_1", std::nullopt, false};
    TcaArgs tca_defaults;
    TcaArgs tca_full{"tkt_9", "BTCUSDT", 1, 2, 5, true};
    RegisterOrderly orderly_defaults;
    orderly_defaults.broker_id = "woofi_pro";
    RegisterOrderly orderly_full{"woofi_pro", "0xabc", 421614, "read, trading", 365, true};
    SetCredentials creds;
    creds.exchange = "kucoin-spot";
    creds.api_key = "k";
    creds.api_secret = "";
    creds.api_passphrase = "p";
    creds.testnet = true;
    creds.kucoin_key_version = "7";

    const std::vector<Case> cases = {
        {"start", StartCmd{}},
        {"stop", StopCmd{}},
        {"run", RunCmd{}},
        {"daemon", DaemonCmd{}},
        {"status", StatusCmd{}},
        {"version", VersionCmd{}},
        {"ticket place --exchange binance-futures --symbol dogeusdt --target-position -100",
         TicketCmd{place("binance-futures", "dogeusdt", -100.0)}},
        {"ticket place --symbol BTCUSDT --exchange binance-spot --target-position 2 --strategy twap "
         "--time-constraint-ms 1000",
         TicketCmd{place("binance-spot", "BTCUSDT", 2.0, "twap", 1000)}},
        {"ticket place --exchange=x --symbol=-x --target-position=+1.5e1 --time-constraint-ms=-1",
         TicketCmd{place("x", "-x", 15.0, "maker", -1)}},
        {"ticket place --exchange x --symbol y --target-position -2.5 --time-constraint-ms +60000",
         TicketCmd{place("x", "y", -2.5, "maker", 60000)}},
        {"ticket query", TicketCmd{TicketQueryArgs{}}},
        {"ticket query --status OPEN --from-ms=-5 --to-ms 20 --history", TicketCmd{history_query}},
        {"ticket cancel", TicketCmd{TicketCancelArgs{}}},
        {"ticket cancel --ticket-id tkt_1", TicketCmd{by_id}},
        {"tca", tca_defaults},
        {"tca --ticket-id tkt_9 --symbol BTCUSDT --from-ms 1 --to-ms 2 --limit 5 --history", tca_full},
        {"register-orderly --broker-id woofi_pro", orderly_defaults},
        {"set-credentials --exchange kucoin-spot --api-key k --api-secret= --api-passphrase p --testnet "
         "--kucoin-key-version 7",
         creds},
        {"check credentials", CheckCmd{CheckCredentials{}}},
        {"check position", CheckCmd{CheckPosition{}}},
        {"check open-orders", CheckCmd{CheckOpenOrders{}}},
        {"check instrument btc", CheckCmd{CheckInstrument{"btc"}}},
        {"executor start --exchange kraken-spot", Executor{Executor::Action::Start, "kraken-spot"}},
        {"executor stop --exchange okx-swap", Executor{Executor::Action::Stop, "okx-swap"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto p = parse_words(cli_test::words(c.line));
        ASSERT_TRUE(std::holds_alternative<Cli>(p.result)) << p.err;
        EXPECT_EQ(std::get<Cli>(p.result).command, c.expected);
    }

    // A blank inside a value survives (it cannot come through the split above).
    auto p = parse_words({"register-orderly", "--broker-id", "woofi_pro", "--secret-key", "0xabc", "--chain-id",
                          "421614", "--scope", "read, trading", "--expiration-days", "365", "--testnet"});
    ASSERT_TRUE(std::holds_alternative<Cli>(p.result)) << p.err;
    EXPECT_EQ(std::get<Cli>(p.result).command, CliCommand{orderly_full});
}

// A request would carry NaN or an infinity as null, and the daemon would answer that the
// target is missing: refused here, naming the option.
TEST(Grammar, NotANumberAndInfinityAreRefusedNamingTheOption) {
    for (const char* word : {"nan", "NaN", "-nan", "inf", "-inf", "+inf", "infinity", "-Infinity", "1e999", "-1e400"}) {
        SCOPED_TRACE(word);
        auto p = parse_words({"ticket", "place", "--exchange", "x", "--symbol", "y", "--target-position", word});
        ASSERT_TRUE(std::holds_alternative<ParseExit>(p.result));
        EXPECT_EQ(std::get<ParseExit>(p.result).status, 2);
        EXPECT_NE(p.err.find("--target-position"), std::string::npos) << p.err;
        EXPECT_NE(p.err.find(std::string("'") + word + "' is not a finite number"), std::string::npos) << p.err;
        p = parse_words({"ticket", "place", "--exchange", "x", "--symbol", "y", std::string("--target-position=") + word});
        ASSERT_TRUE(std::holds_alternative<ParseExit>(p.result));
        EXPECT_EQ(std::get<ParseExit>(p.result).status, 2);
    }
    // Finite forms still parse, the smallest and largest included.
    for (const auto& [word, value] : std::vector<std::pair<std::string, double>>{
             {"-2.5", -2.5}, {"+.5", 0.5}, {"1e3", 1000.0}, {"1.7976931348623157e308", 1.7976931348623157e308}}) {
        auto p = parse_words({"ticket", "place", "--exchange", "x", "--symbol", "y", "--target-position", word});
        ASSERT_TRUE(std::holds_alternative<Cli>(p.result)) << word << p.err;
        const auto& cmd = std::get<TicketCmd>(std::get<Cli>(p.result).command);
        EXPECT_EQ(std::get<TicketPlaceArgs>(cmd.action).target_position, value) << word;
    }
}

// An empty value is named as empty under its own option, never read from the next word.
TEST(Grammar, AnEmptyNumberIsNamedAsEmpty) {
    struct Case {
        std::vector<std::string> words;
        std::string option;
        std::string said;
    };
    const std::vector<Case> cases = {
        {{"ticket", "place", "--exchange", "x", "--symbol", "y", "--target-position=", "--strategy", "maker"},
         "--target-position", "the value is empty"},
        {{"ticket", "place", "--exchange", "x", "--symbol", "y", "--target-position", ""}, "--target-position",
         "the value is empty"},
        {{"ticket", "place", "--exchange", "x", "--symbol", "y", "--target-position", "1", "--time-constraint-ms="},
         "--time-constraint-ms", "the value is empty"},
        {{"tca", "--limit="}, "--limit", "the value is empty"},
        {{"ticket", "query", "--from-ms", ""}, "--from-ms", "the value is empty"},
        {{"ticket", "place", "--exchange", "x", "--symbol", "y", "--target-position", "--strategy", "maker"},
         "'--target-position'", "a value is required for '--target-position' but none was supplied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        auto p = parse_words(c.words);
        ASSERT_TRUE(std::holds_alternative<ParseExit>(p.result));
        EXPECT_EQ(std::get<ParseExit>(p.result).status, 2);
        EXPECT_NE(p.err.find(c.option), std::string::npos) << p.err;
        EXPECT_NE(p.err.find(c.said), std::string::npos) << p.err;
        EXPECT_EQ(p.err.find("--strategy' is not"), std::string::npos) << p.err;
        EXPECT_NE(p.err.find("Usage: corvanite"), std::string::npos) << p.err;
    }
}

TEST(Grammar, RefusedWithStatusTwoAndUsage) {
    const std::vector<std::string> refused = {
        "stauts",
        "--exchange x status",
        "ticket place --exchange x --symbol y",  // no target
        "ticket place --exchange x --symbol y --target-position 1 --time-constraint-ms -1",
        "ticket place --exchange x --symbol y --target-position 1 --time-constraint-ms 5m",
        "ticket place --exchange x --symbol y --target-position 1 --time-constraint-ms 0x10",
        "ticket place --exchange x --symbol y --target-position 1 --time-constraint-ms 9223372036854775808",
        "ticket place --exchange x --symbol -x --target-position 1",
        "ticket place --exchange x --symbol y --target-position 0x1p3",
        "ticket place --exchange x --symbol y --target-position nan(1)",
        "ticket query --symbol a --symbol b",
        "ticket query --limit 3",
        "ticket cancel --all --all",
        "ticket cancel --ticket-id t --all",
        "ticket cancel --ticket-id t --symbol s",
        "ticket cancel --symbol s --all",
        "set-credentials --exchange x --testnet --testnet",
        "set-credentials --api-key k",
        "register-orderly --broker-id b --chain-id -1",
        "register-orderly --broker-id b --expiration-days=-3",
        "register-orderly --broker-id b --expiration-days 18446744073709551616",
        "check instrument",
        "check instrument --symbol btc",
        "check instrument btc eth",
        "executor start",
        "status extra",
        "ticket place --exchange x --symbol y --target-position 1 status",
        "tca --limit=",
        "tca --limit=-1",
        "tca --limit=-9223372036854775808",
    };
    for (const auto& line : refused) {
        SCOPED_TRACE(line);
        auto p = parse_words(cli_test::words(line));
        ASSERT_TRUE(std::holds_alternative<ParseExit>(p.result));
        EXPECT_EQ(std::get<ParseExit>(p.result).status, 2);
        EXPECT_NE(p.err.find("Usage: corvanite"), std::string::npos) << p.err;
        EXPECT_TRUE(p.out.empty());
    }
}

TEST(Grammar, CancelTargetsAreAlternatives) {
    for (const auto& [line, first, second] : std::vector<std::array<std::string, 3>>{
             {"ticket cancel --ticket-id t --all", "--ticket-id", "--all"},
             {"ticket cancel --symbol s --ticket-id t", "--ticket-id", "--symbol"},
             {"ticket cancel --all --symbol s --ticket-id t", "--ticket-id", "--symbol"}}) {
        SCOPED_TRACE(line);
        auto p = parse_words(cli_test::words(line));
        ASSERT_TRUE(std::holds_alternative<ParseExit>(p.result));
        EXPECT_EQ(std::get<ParseExit>(p.result).status, 2);
        EXPECT_NE(p.err.find("error: the argument '" + first + "' cannot be used with '" + second + "'"),
                  std::string::npos)
            << p.err;
        EXPECT_NE(p.err.find("Usage: corvanite ticket cancel"), std::string::npos) << p.err;
    }
}

TEST(Grammar, AHyphenValueIsToldToUseTheEqualsForm) {
    struct Case {
        std::vector<std::string> words;
        std::string tip;  // empty: the value was left out, no tip
    };
    const std::vector<Case> cases = {
        {{"ticket", "place", "--exchange", "x", "--symbol", "y", "--target-position", "1", "--time-constraint-ms", "-1"},
         "tip: a value beginning with a hyphen is attached with '=': '--time-constraint-ms=-1'"},
        {{"ticket", "query", "--from-ms", "-5"}, "tip: a value beginning with a hyphen is attached with '=': '--from-ms=-5'"},
        {{"ticket", "place", "--exchange", "x", "--symbol", "-x", "--target-position", "1"},
         "tip: a value beginning with a hyphen is attached with '=': '--symbol=-x'"},
        // A secret is never repeated back.
        {{"set-credentials", "--exchange", "binance-spot", "--api-secret", "-s3cr3t"},
         "tip: a value beginning with a hyphen is attached with '=': '--api-secret=<VALUE>'"},
        {{"set-credentials", "--exchange", "okx-swap", "--api-passphrase", "-pp"},
         "tip: a value beginning with a hyphen is attached with '=': '--api-passphrase=<VALUE>'"},
        {{"ticket", "place", "--exchange", "--symbol", "y", "--target-position", "1"}, ""},
        {{"tca", "--limit", "--history"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words[c.words.size() - 1]);
        auto p = parse_words(c.words);
        ASSERT_TRUE(std::holds_alternative<ParseExit>(p.result));
        EXPECT_EQ(std::get<ParseExit>(p.result).status, 2);
        EXPECT_NE(p.err.find("but none was supplied"), std::string::npos) << p.err;
        if (c.tip.empty())
            EXPECT_EQ(p.err.find("tip:"), std::string::npos) << p.err;
        else
            EXPECT_NE(p.err.find(c.tip), std::string::npos) << p.err;
        EXPECT_EQ(p.err.find("s3cr3t"), std::string::npos) << p.err;
        EXPECT_EQ(p.err.find("-pp"), std::string::npos) << p.err;
    }
}

// A secret option's value is never repeated back, whatever is wrong with it; other options
// still quote theirs.
TEST(Grammar, ASecretValueIsNeverShownInAUsageError) {
    const std::string secret = "s3cr\xff" "t";
    struct Case {
        std::vector<std::string> words;
        std::string said;
    };
    const std::string not_utf8 = "the value is not valid UTF-8 text (it is not shown)";
    const std::vector<Case> cases = {
        {{"set-credentials", "--exchange", "binance-spot", "--api-secret", secret}, "--api-secret: " + not_utf8},
        {{"set-credentials", "--exchange", "binance-spot", "--api-key", secret}, "--api-key: " + not_utf8},
        {{"set-credentials", "--exchange", "okx-swap", "--api-passphrase=" + secret}, "--api-passphrase: " + not_utf8},
        {{"set-credentials", "--exchange", "aster-perp", "--private-key", secret}, "--private-key: " + not_utf8},
        {{"register-orderly", "--broker-id", "b", "--secret-key", secret}, "--secret-key: " + not_utf8},
        // An unquoted secret with a blank leaves its tail as a stray word.
        {{"set-credentials", "--exchange", "binance-spot", "--api-key", "k", "--api-secret", "abc", "s3cr3t"},
         "unexpected argument found after the value of '--api-secret' (it is not shown)"},
        {{"set-credentials", "--exchange", "binance-spot", "--api-secret=abc", "s3cr3t"},
         "unexpected argument found after the value of '--api-secret' (it is not shown)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        auto p = parse_words(c.words);
        ASSERT_TRUE(std::holds_alternative<ParseExit>(p.result));
        EXPECT_EQ(std::get<ParseExit>(p.result).status, 2);
        EXPECT_NE(p.err.find("error: " + c.said), std::string::npos) << p.err;
        EXPECT_EQ(p.err.find("s3cr"), std::string::npos) << p.err;
        EXPECT_EQ(p.out, "");
    }
    auto p = parse_words({"ticket", "query", "--symbol", "bt\xff"});
    EXPECT_NE(p.err.find("error: --symbol: 'bt\xff' is not valid UTF-8 text"), std::string::npos) << p.err;
}

TEST(Grammar, HelpTextsSayWhatThisBuildDoes) {
    auto p = parse_words({"ticket", "place", "--help"});
    EXPECT_NE(p.out.find("maker | taker | twap"), std::string::npos) << p.out;
    for (const char* venue : {"binance-futures", "binance-spot", "bybit-perp", "bybit-spot", "okx-swap", "okx-spot",
                              "gateio-futures", "gateio-spot", "deribit-perp", "deribit-spot", "bitget-futures",
                              "bitget-spot", "kucoin-futures", "kucoin-spot", "kraken-futures", "kraken-spot",
                              "hyperliquid-perp", "hyperliquid-spot", "aster-perp", "aster-spot", "orderly-<broker_id>"})
        EXPECT_NE(p.out.find(venue), std::string::npos) << venue;
    EXPECT_EQ(p.out.find("not available in this build"), std::string::npos) << p.out;
    p = parse_words({"executor", "start", "--help"});
    EXPECT_NE(p.out.find("orderly-<broker_id>"), std::string::npos) << p.out;
    p = parse_words({"run", "--help"});
    EXPECT_EQ(p.out.find("startup.log"), std::string::npos) << p.out;
    EXPECT_NE(p.out.find("runtime/daemon.log"), std::string::npos) << p.out;

    for (const auto& words : std::vector<std::vector<std::string>>{{"help", "help"}, {"ticket", "help", "help"}}) {
        p = parse_words(words);
        ASSERT_TRUE(std::holds_alternative<ParseExit>(p.result));
        EXPECT_EQ(std::get<ParseExit>(p.result).status, 0) << p.err;
        EXPECT_NE(p.out.find("Print this message or the help of the given subcommand(s)"), std::string::npos);
    }
}

TEST(Grammar, SuggestsTheNearestWord) {
    auto p = parse_words({"stauts"});
    EXPECT_NE(p.err.find("'status'"), std::string::npos) << p.err;
    p = parse_words({"ticket", "plcae"});
    EXPECT_NE(p.err.find("'place'"), std::string::npos) << p.err;
    p = parse_words({"tca", "--limt", "5"});
    EXPECT_NE(p.err.find("'--limit'"), std::string::npos) << p.err;
    // A mistyped option after a secret's value is named as any other, the values still unshown.
    p = parse_words({"set-credentials", "--exchange", "binance-spot", "--api-key", "k3y", "--api-secrte", "s3cr3t"});
    EXPECT_NE(p.err.find("unexpected argument '--api-secrte' found"), std::string::npos) << p.err;
    EXPECT_NE(p.err.find("a similar argument exists: '--api-secret'"), std::string::npos) << p.err;
    EXPECT_EQ(p.err.find("k3y"), std::string::npos) << p.err;
    EXPECT_EQ(p.err.find("s3cr3t"), std::string::npos) << p.err;
    p = parse_words({"help", "stauts"});
    EXPECT_EQ(std::get<ParseExit>(p.result).status, 2);
    EXPECT_NE(p.err.find("'status'"), std::string::npos) << p.err;
    p = parse_words({"zzzzzz"});
    EXPECT_EQ(p.err.find("tip:"), std::string::npos) << p.err;
}

TEST(Grammar, MissingSubcommandPrintsThatHelpOnStandardError) {
    for (const auto& [line, usage] :
         std::vector<std::pair<std::string, std::string>>{{"", "Usage: corvanite [OPTIONS]"},
                                                          {"ticket", "Usage: corvanite ticket"},
                                                          {"check", "Usage: corvanite check"},
                                                          {"executor", "Usage: corvanite executor"}}) {
        SCOPED_TRACE(line);
        auto p = parse_words(cli_test::words(line));
        ASSERT_TRUE(std::holds_alternative<ParseExit>(p.result));
        EXPECT_EQ(std::get<ParseExit>(p.result).status, 2);
        EXPECT_NE(p.err.find(usage), std::string::npos) << p.err;
        EXPECT_TRUE(p.out.empty());
    }
}

TEST(Grammar, HelpAndVersionGoToStandardOutput) {
    auto p = parse_words({"--version"});
    EXPECT_EQ(std::get<ParseExit>(p.result).status, 0);
    EXPECT_EQ(p.out, "corvanite 2.2.1\n");
    p = parse_words({"-V"});
    EXPECT_EQ(p.out, "corvanite 2.2.1\n");

    p = parse_words({"--help"});
    EXPECT_EQ(std::get<ParseExit>(p.result).status, 0);
    std::size_t at = 0;
    for (const char* word : {"start", "stop", "status", "ticket", "tca", "register-orderly", "set-credentials",
                             "version", "check", "executor", "help"}) {
        const std::size_t found = p.out.find(std::string("\n  ") + word + " ", at);
        ASSERT_NE(found, std::string::npos) << word << "\n" << p.out;
        at = found + 1;
    }
    EXPECT_EQ(p.out.find("\n  run "), std::string::npos);
    EXPECT_EQ(p.out.find("\n  daemon "), std::string::npos);

    p = parse_words({"run", "--help"});
    EXPECT_EQ(std::get<ParseExit>(p.result).status, 0);
    EXPECT_NE(p.out.find("Internal: foreground worker spawned by `start`"), std::string::npos);

    p = parse_words({"ticket", "help", "place"});
    EXPECT_EQ(std::get<ParseExit>(p.result).status, 0);
    EXPECT_NE(p.out.find("--time-constraint-ms TIME_CONSTRAINT_MS"), std::string::npos) << p.out;
    EXPECT_NE(p.out.find("Usage: corvanite ticket place"), std::string::npos) << p.out;

    p = parse_words({"help", "check"});
    EXPECT_NE(p.out.find("open-orders"), std::string::npos) << p.out;

    // cancel prints a line, not the JSON that the ticket help names: both helps say so.
    for (const auto& words : std::vector<std::vector<std::string>>{{"ticket", "cancel", "--help"}, {"ticket", "--help"}}) {
        p = parse_words(words);
        EXPECT_NE(p.out.find("prints one line, not JSON: \"canceled N ticket(s).\""), std::string::npos) << p.out;
    }
    p = parse_words({"ticket", "--help"});
    EXPECT_NE(p.out.find("Ticket subcommands (place / query / cancel — JSON output)"), std::string::npos) << p.out;

    p = parse_words({"ticket", "place", "-h"});
    EXPECT_EQ(std::get<ParseExit>(p.result).status, 0);
    EXPECT_NE(p.out.find("Place a new execution ticket"), std::string::npos) << p.out;
}

}  // namespace
}  // namespace corvanite::pub_cli
