// set-credentials through the binary: each venue family's entry, the file around it left as it
// was, refusals that touch nothing, and secrets that never show.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <signal.h>

#include <chrono>
#include <sstream>

#include <gtest/gtest.h>
#include <toml++/toml.h>

#include <set>

#include <boost/json/value.hpp>

#include "exchange_lib/config/public_config.hpp"
#include "exchange_lib/json_text/json_text.hpp"
#include "exchange_lib/primitives/encoding.hpp"
#include "exchange_lib/primitives/evm.hpp"
#include "tests/cli/helpers.hpp"
#include "tests/support/temp_env.hpp"

namespace corvanite::cli_test {
namespace {

namespace fs = std::filesystem;
using public_config::ExchangeCredentials;
using Entry = ExchangeCredentials;

constexpr const char* kKey1 = "0x0000000000000000000000000000000000000000000000000000000000000001";
constexpr const char* kAddr1 = "0x7e5f4552091a69125d5dfcb7b8c2659029395bdf";

const std::string kExisting =
    "[exchanges.okx-swap]\nenabled = false\napi_key = \"ok\"\napi_secret = \"os\"\napi_passphrase = \"op\"\n"
    "testnet = true\n\n[trading_logger]\ndata_dir = \"/var/log/cv\"\n\n[proxy]\nurl = \"http://127.0.0.1:3128\"\n";

std::string orderly_secret() {
    std::array<std::uint8_t, 32> seed{};
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return encoding::base58_encode(encoding::Bytes(seed.data(), seed.size()));
}

const std::string kReportFollows = "(credentials report)";
const std::string kDeadVenues =
    "binance.futures.rest = \"http://127.0.0.1:9\"\nbinance.futures_testnet.rest = \"http://127.0.0.1:9\"\n"
    "binance.spot.rest = \"http://127.0.0.1:9\"\nbinance.spot_testnet.rest = \"http://127.0.0.1:9\"\n"
    "okx.live.rest = \"http://127.0.0.1:9\"\ngateio.futures.rest = \"http://127.0.0.1:9\"\n"
    "bitget.live.rest = \"http://127.0.0.1:9\"\nkraken.spot.rest = \"http://127.0.0.1:9\"\n"
    "kucoin.spot.rest = \"http://127.0.0.1:9\"\nkucoin.futures.rest = \"http://127.0.0.1:9\"\n"
    "orderly.live.rest = \"http://127.0.0.1:9\"\norderly.testnet.rest = \"http://127.0.0.1:9\"\n";

// `out` is `lines` and then the report of exactly the named entries, every one failed here.
void expect_report(const std::string& out, const std::string& lines, std::set<std::string> names) {
    ASSERT_EQ(out.substr(0, lines.size()), lines) << out;
    auto report = json_text::parse(out.substr(lines.size()));
    ASSERT_TRUE(report) << out;
    EXPECT_EQ(report->at("ok"), false);
    EXPECT_EQ(report->at("proxy"), "http://127.0.0.1:3128");
    std::set<std::string> seen;
    for (const auto& row : report->at("credentials").as_array()) {
        seen.insert(std::string(row.at("exchange").as_string()));
        EXPECT_EQ(row.at("ok"), false);
    }
    EXPECT_EQ(seen, names);
}

struct SetCredentials : DataDirTest {
    fs::path config = dir.path() / "config.toml";
    // The credentials report that some kinds end with calls loopback addresses where nothing
    // answers, whatever the proxy: no test reaches a venue.
    test_support::TempDir endpoints_dir{"cv-endpoints"};
    SetCredentials() { env["CORVANITE_ENDPOINTS"] = endpoints_dir.write("endpoints.toml", kDeadVenues).string(); }

    RunResult run(const std::vector<std::string>& args) {
        std::vector<std::string> all = {"set-credentials"};
        all.insert(all.end(), args.begin(), args.end());
        return run_corvanite(all, env);
    }
    public_config::PublicConfig load() {
        auto c = public_config::load(dir.path());
        EXPECT_TRUE(c) << c.error().full_text();
        return c ? *c : public_config::PublicConfig{};
    }
};

TEST_F(SetCredentials, StoresEachFamilyAndKeepsTheRest) {
    const std::string secret = orderly_secret();
    const std::string account = *credential::orderly_account_id(kAddr1, "woofi_pro");
    ExchangeCredentials wallet;
    wallet.enabled = true;
    wallet.wallet_address = kAddr1;
    wallet.private_key = kKey1;
    const std::string short_key = "0x" + std::string(46, '0') + "01";
    ExchangeCredentials wallet_short = wallet;
    wallet_short.private_key = short_key;
    ExchangeCredentials wallet_case = wallet;
    wallet_case.wallet_address = "0x7E5F4552091A69125D5DFCB7B8C2659029395BDF";
    wallet_case.testnet = true;
    Entry kucoin = Entry{.enabled = true, .api_key = "kk", .api_secret = "ks", .api_passphrase = "kp"};
    kucoin.kucoin_key_version = "2";
    ExchangeCredentials kucoin7 = kucoin;
    kucoin7.kucoin_key_version = "7";
    Entry orderly = Entry{.enabled = true, .api_key = account, .api_secret = secret, .api_passphrase = "woofi_pro"};
    orderly.wallet_address = kAddr1;
    orderly.testnet = true;
    const std::string saved = "Saved to " + config.string() + "\n";
    // Stands for the credentials report of the whole file, which follows these kinds' lines.
    const std::string unverified = kReportFollows;

    struct Case {
        std::vector<std::string> args;
        std::string name;
        ExchangeCredentials stored;
        std::string out;
    };
    const std::vector<Case> cases = {
        {{"--exchange", "binance-futures", "--api-key", "bk", "--api-secret", "bs", "--api-passphrase", "ignored"},
         "binance-futures",
         Entry{.enabled = true, .api_key = "bk", .api_secret = "bs"},
         saved + "\n" + unverified},
        {{"--exchange", "aster-perp-v1", "--api-key", "ak", "--api-secret", "as"},
         "aster-perp-v1",
         Entry{.enabled = true, .api_key = "ak", .api_secret = "as"},
         saved + "\n" + unverified},
        {{"--exchange", "okx-spot", "--api-key", "k", "--api-secret", "s", "--api-passphrase", "p", "--wallet-address",
          "0xignored"},
         "okx-spot",
         Entry{.enabled = true, .api_key = "k", .api_secret = "s", .api_passphrase = "p"},
         saved + "\n" + unverified},
        {{"--exchange", "hyperliquid-perp", "--private-key", std::string(" ") + kKey1 + " "},
         "hyperliquid-perp",
         wallet,
         saved + "Wallet: " + kAddr1 + "\n\n" + unverified},
        // A 24-byte key, as the warm-up and check accept it, for Hyperliquid and Aster alike.
        {{"--exchange", "hyperliquid-spot", "--private-key", short_key},
         "hyperliquid-spot",
         wallet_short,
         saved + "Wallet: " + kAddr1 + "\n\n" + unverified},
        {{"--exchange", "aster-perp", "--private-key", short_key}, "aster-perp", wallet_short,
         saved + "Wallet: " + kAddr1 + "\n\n" + unverified},
        {{"--exchange", "aster-spot", "--private-key", kKey1, "--wallet-address",
          " 0x7E5F4552091A69125D5DFCB7B8C2659029395BDF", "--testnet"},
         "aster-spot",
         wallet_case,
         saved + "Wallet: 0x7E5F4552091A69125D5DFCB7B8C2659029395BDF\n\n" + unverified},
        {{"--exchange", "bybit-spot", "--api-key", " bk ", "--api-secret", "bs"},
         "bybit-spot",
         Entry{.enabled = true, .api_key = " bk ", .api_secret = "bs"},
         saved + "\n" + unverified},
        {{"--exchange", "gateio-futures", "--api-key", "gk", "--api-secret", "gs"},
         "gateio-futures",
         Entry{.enabled = true, .api_key = "gk", .api_secret = "gs"},
         saved + "\n" + unverified},
        {{"--exchange", "kraken-spot", "--api-key", "xk", "--api-secret", "eHM="},
         "kraken-spot",
         Entry{.enabled = true, .api_key = "xk", .api_secret = "eHM="},
         saved + "\n" + unverified},
        {{"--exchange", "deribit-perp", "--api-key", "cid", "--api-secret", "csec"},
         "deribit-perp",
         Entry{.enabled = true, .api_key = "cid", .api_secret = "csec"},
         saved + "\n"},
        {{"--exchange", "bitget-futures", "--api-key", "k", "--api-secret", "s", "--api-passphrase", "p"},
         "bitget-futures",
         Entry{.enabled = true, .api_key = "k", .api_secret = "s", .api_passphrase = "p"},
         saved + "\n" + unverified},
        {{"--exchange", "kucoin-spot", "--api-key", "kk", "--api-secret", "ks", "--api-passphrase", "kp"},
         "kucoin-spot",
         kucoin,
         saved + "Note: KuCoin key version = \"2\" (v2/v3 use an encrypted passphrase). KuCoin issues v3 keys now — "
                 "pass --kucoin-key-version 3 if yours is v3.\n\n" + unverified},
        {{"--exchange", "kucoin-futures", "--api-key", "kk", "--api-secret", "ks", "--api-passphrase", "kp",
          "--kucoin-key-version", "7"},
         "kucoin-futures",
         kucoin7,
         saved + "Note: KuCoin key version = \"7\" (v2/v3 use an encrypted passphrase). KuCoin issues v3 keys now — "
                 "pass --kucoin-key-version 3 if yours is v3.\n\n" + unverified},
        {{"--exchange", "orderly", "--api-key", account.substr(2), "--api-secret", "ed25519:" + secret,
          "--api-passphrase", " woofi_pro ", "--wallet-address", kAddr1, "--private-key", kKey1, "--testnet"},
         "orderly-woofi_pro",
         orderly,
         saved + "Stored as orderly-woofi_pro\n\n" + unverified},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir.path());
        dir.write("config.toml", kExisting);
        auto before = load();
        auto r = run(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        if (c.out.ends_with(unverified)) {
            expect_report(r.out, c.out.substr(0, c.out.size() - unverified.size()), {"okx-swap", c.name});
        } else {
            EXPECT_EQ(r.out, c.out);
        }
        auto after = load();
        ASSERT_TRUE(after.exchanges.count(c.name));
        EXPECT_EQ(after.exchanges.at(c.name), c.stored);
        after.exchanges.erase(c.name);
        EXPECT_EQ(after, before);
        EXPECT_EQ(fs::status(config).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    }
}

TEST_F(SetCredentials, ReplacesAnEntryWholeAndCreatesAFreshFile) {
    auto r = run({"--exchange", "kucoin-spot", "--api-key", "a", "--api-secret", "b", "--api-passphrase", "c",
                  "--kucoin-key-version", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto c = load();
    EXPECT_EQ(c.exchanges.size(), 1u);
    EXPECT_EQ(c.trading_logger.data_dir, "~/.corvanite/trading-log");
    EXPECT_EQ(c.exchanges.at("kucoin-spot").kucoin_key_version, "3");

    r = run({"--exchange", "kucoin-spot", "--api-key", "a2", "--api-secret", "b2", "--api-passphrase", "c2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(load().exchanges.at("kucoin-spot").kucoin_key_version, "2");
}

TEST_F(SetCredentials, RefusalsTouchNothing) {
    const std::string secret = orderly_secret();
    const std::string account = *credential::orderly_account_id(kAddr1, "woofi_pro");
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const std::string supported =
        ". Supported: binance-futures, binance-spot, okx-swap, okx-spot, hyperliquid-perp, hyperliquid-spot, "
        "aster-perp, aster-spot, aster-perp-v1, orderly, gateio-futures, gateio-spot, kucoin-futures, kucoin-spot, "
        "bybit-perp, bybit-spot, bitget-futures, bitget-spot, kraken-futures, kraken-spot, deribit-perp, deribit-spot";
    const std::vector<Case> cases = {
        {{"--exchange", "Binance-Futures"}, "unsupported exchange: Binance-Futures" + supported},
        {{"--exchange", " binance-futures"}, "unsupported exchange:  binance-futures" + supported},
        {{"--exchange", "okx"}, "unsupported exchange: okx" + supported},
        {{"--exchange", "orderly-woofi_pro"},
         "use --exchange orderly with --api-passphrase <broker_id> instead of orderly-woofi_pro. The entry is stored "
         "as orderly-<broker_id>, so the name and the broker cannot disagree."},
        {{"--exchange", "bybit-perp", "--api-key", " ", "--api-secret", "s"},
         "bybit requires both --api-key and --api-secret"},
        // A blank key or secret is refused for every venue, not only where the venue would say so.
        {{"--exchange", "binance-futures", "--api-key", "", "--api-secret", "s"},
         "binance-futures requires both --api-key and --api-secret"},
        {{"--exchange", "binance-spot", "--api-key", "k", "--api-secret", " "},
         "binance-spot requires both --api-key and --api-secret"},
        {{"--exchange", "aster-perp-v1", "--api-key", "", "--api-secret", "as"},
         "aster-perp-v1 requires both --api-key and --api-secret"},
        {{"--exchange", "okx-swap", "--api-key", "k", "--api-secret", "", "--api-passphrase", "p"},
         "okx-swap requires --api-key, --api-secret, and --api-passphrase"},
        {{"--exchange", "okx-spot", "--api-key", "k", "--api-secret", "s", "--api-passphrase", ""},
         "okx-spot requires --api-key, --api-secret, and --api-passphrase"},
        {{"--exchange", "kraken-futures", "--api-key", "k", "--api-secret", ""},
         "kraken-futures requires both --api-key and --api-secret"},
        {{"--exchange", "deribit-spot", "--api-key", "", "--api-secret", "s"},
         "deribit requires both --api-key (client_id) and --api-secret (client_secret)"},
        {{"--exchange", "bitget-spot", "--api-key", "k", "--api-secret", "s", "--api-passphrase", "\t"},
         "bitget requires --api-key, --api-secret, and --api-passphrase"},
        // Entries the daemon would refuse at every start: a venue without a test host marked
        // testnet (asked before any secret), a Kraken secret that is not Base64.
        {{"--exchange", "bitget-futures", "--testnet"},
         "bitget-futures: testnet = true, but bitget has no test host; refusing to start rather than trade live"},
        {{"--exchange", "kucoin-spot", "--testnet"},
         "kucoin-spot: testnet = true, but kucoin has no test host; refusing to start rather than trade live"},
        {{"--exchange", "kraken-spot", "--api-key", "k", "--api-secret", "eHM=", "--testnet"},
         "kraken-spot: testnet = true, but kraken spot has no test host; refusing to start rather than trade live"},
        {{"--exchange", "kraken-spot", "--api-key", "k", "--api-secret", "not base64!"},
         "kraken-spot api_secret: not valid Base64"},
        {{"--exchange", "kraken-futures", "--api-key", "k", "--api-secret", " eHM= "},
         "kraken-futures api_secret: not valid Base64"},
        // A key or passphrase that no request header can carry (the HTTP client's own rule):
        // refused before it is stored, without showing it.
        {{"--exchange", "binance-futures", "--api-key", "abc\n", "--api-secret", "s"},
         "--api-key holds a control character (a line end or the like), which no request header can carry; enter "
         "it without"},
        {{"--exchange", "binance-spot", "--api-key", "ab\x1b" "c", "--api-secret", "s"},
         "--api-key holds a control character (a line end or the like), which no request header can carry; enter "
         "it without"},
        {{"--exchange", "bybit-perp", "--api-key", "k\x7f", "--api-secret", "s"},
         "--api-key holds a control character (a line end or the like), which no request header can carry; enter "
         "it without"},
        {{"--exchange", "okx-swap", "--api-key", "k", "--api-secret", "s", "--api-passphrase", "p\x01q"},
         "--api-passphrase holds a control character (a line end or the like), which no request header can "
         "carry; enter it without"},
        {{"--exchange", "kucoin-futures", "--api-key", "k\r", "--api-secret", "s", "--api-passphrase", "p"},
         "--api-key holds a control character (a line end or the like), which no request header can carry; enter "
         "it without"},
        // Any control character in a stored value, C1 ones and values sent in no header too.
        {{"--exchange", "binance-futures", "--api-key", "ab\xc2\x85" "c", "--api-secret", "s"},
         "--api-key holds a control character (a line end or the like); enter it without"},
        {{"--exchange", "deribit-perp", "--api-key", "client\nid", "--api-secret", "s"},
         "--api-key holds a control character (a line end or the like); enter it without"},
        {{"--exchange", "bybit-spot", "--api-key", "k", "--api-secret", "s\xc2\x9b" "x"},
         "--api-secret holds a control character (a line end or the like); enter it without"},
        {{"--exchange", "gateio-spot", "--api-key", "k", "--api-secret", "s\tx"},
         "--api-secret holds a control character (a line end or the like); enter it without"},
        {{"--exchange", "aster-perp", "--private-key", "   "}, "aster-perp requires --private-key"},
        // The warm-up's reader for every wallet entry: what it would refuse at every start is
        // refused here, with its text (the key itself never shown).
        {{"--exchange", "aster-spot", "--private-key", "0xnothex"},
         "invalid private key: invalid agent private key: Invalid character at position 0"},
        {{"--exchange", "aster-perp", "--private-key", "0X" + std::string(kKey1).substr(2)},
         "invalid private key: invalid agent private key: Invalid character at position 1"},
        {{"--exchange", "aster-perp", "--private-key", "0x" + std::string(kKey1).substr(2) + "00"},
         "invalid private key: invalid agent private key: signature error"},
        {{"--exchange", "hyperliquid-spot", "--private-key", "0x" + std::string(38, '0') + "01"},
         "invalid private key: invalid agent private key: signature error"},
        {{"--exchange", "hyperliquid-perp", "--private-key", kKey1, "--wallet-address",
          "7e5f4552091a69125d5dfcb7b8c2659029395bdf"},
         std::string("private key controls ") + kAddr1 +
             ", not the given --wallet-address 7e5f4552091a69125d5dfcb7b8c2659029395bdf — omit --wallet-address to "
             "use the derived one"},
        {{"--exchange", "orderly", "--api-key", account, "--api-secret", secret, "--api-passphrase", " "},
         "orderly requires --api-passphrase <broker_id> (e.g. woofi_pro)"},
        {{"--exchange", "orderly", "--api-key", "0x12", "--api-secret", secret, "--api-passphrase", "woofi_pro"},
         "account_id must be 32 bytes (64 hex chars), got 2"},
        {{"--exchange", "orderly", "--api-key", account, "--api-secret", std::string(kKey1).substr(2),
          "--api-passphrase", "woofi_pro"},
         "orderly secret looks like an EVM wallet private key (64 hex chars); it must be the Orderly access key — "
         "the base58 ed25519 secret from your Orderly key pair"},
        {{"--exchange", "orderly", "--api-key", account, "--api-secret", secret, "--api-passphrase", "orderly",
          "--wallet-address", kAddr1},
         std::string("wallet ") + kAddr1 + " under broker orderly derives account id " +
             *credential::orderly_account_id(kAddr1, "orderly") + ", not the given " + account +
             " — one of the three is wrong"},
    };
    dir.write("config.toml", kExisting);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        auto r = run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.substr(r.err.find("Error: ")), "Error: " + c.error + "\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(read_file(config), kExisting);
    }

    // No file and a refused name: nothing is created.
    fs::remove_all(dir.path());
    EXPECT_EQ(run({"--exchange", "okx"}).status, 1);
    EXPECT_FALSE(fs::exists(dir.path()));
}

TEST_F(SetCredentials, AFileModeOtherThanPrivateIsReplacedWithANote) {
    const std::vector<std::string> args = {"--exchange", "deribit-perp", "--api-key", "cid", "--api-secret", "csec"};
    for (const auto mode : {fs::perms::owner_read, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read}) {
        dir.write("config.toml", kExisting);
        fs::permissions(config, mode);
        auto r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string shown = mode == fs::perms::owner_read ? "0400" : "0640";
        EXPECT_NE(r.err.find("Note: " + config.string() + " had mode " + shown + "; it was rewritten with mode 0600"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(fs::status(config).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    }
    // Already private, or no file yet: nothing to say.
    auto r = run(args);
    EXPECT_EQ(r.err.find("Note:"), std::string::npos) << r.err;
    fs::remove(config);
    r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("Note:"), std::string::npos) << r.err;
}

TEST_F(SetCredentials, AFileThatDoesNotLoadIsNeverReplaced) {
    for (const std::string& broken :
         {std::string("[exchanges.okx-swap\napi_key = \"k\"\n"), std::string("hl_master_address = \"0xabc\"\n")}) {
        dir.write("config.toml", broken);
        auto r = run({"--exchange", "binance-spot", "--api-key", "k", "--api-secret", "s"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("was left unchanged"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(".."), std::string::npos) << r.err;
        EXPECT_EQ(read_file(config), broken);
    }
}

TEST_F(SetCredentials, WithoutATerminalSaysWhatToDo) {
    // The runner gives the binary a session of its own: there is no terminal to ask on.
    dir.write("config.toml", kExisting);
    for (const auto& [args, option] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"--exchange", "binance-futures"}, "--api-key"},
             {{"--exchange", "okx-swap", "--api-key", "k", "--api-secret", "s"}, "--api-passphrase"}}) {
        auto r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("no terminal to ask on"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Run the command in a terminal to be asked, or give " + option + " on the command line"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(read_file(config), kExisting);
    }
}

TEST_F(SetCredentials, KeepsTheTablesAndKeysItDoesNotOwn) {
    dir.write("config.toml",
              "alerts = \"on\"\n" + kExisting + "desk = \"eu\"\n\n[custom]\nfoo = \"bar\"\n[custom.deep]\nz = [1, 2]\n\n"
              "[[hooks]]\nname = \"a\"\n");
    auto r = run({"--exchange", "binance-futures", "--api-key", "k", "--api-secret", "s"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = read_file(config);
    const toml::table doc = toml::parse(text);
    EXPECT_EQ(doc["alerts"].value_or(""), std::string("on")) << text;
    EXPECT_EQ(doc["proxy"]["desk"].value_or(""), std::string("eu")) << text;
    EXPECT_EQ(doc["custom"]["foo"].value_or(""), std::string("bar")) << text;
    EXPECT_EQ(doc["custom"]["deep"]["z"][1].value_or(0), 2) << text;
    EXPECT_EQ(doc["hooks"][0]["name"].value_or(""), std::string("a")) << text;
    EXPECT_EQ(load().exchanges.at("binance-futures"), (Entry{.enabled = true, .api_key = "k", .api_secret = "s"}));
    EXPECT_EQ(load().exchanges.at("okx-swap").api_key, "ok");

    r = run_corvanite({"set-credentials", "--help"}, env);
    EXPECT_NE(r.out.find("comments are not"), std::string::npos) << r.out;
}

TEST_F(SetCredentials, SecretsOnTheCommandLineAreWarnedAboutNeverShown) {
    auto r = run({"--exchange", "okx-swap", "--api-key", "visible-key", "--api-secret", "sec-ret-1", "--api-passphrase",
                  "pass-phrase-1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "Warning: --api-secret and --api-passphrase were given on the command line, where other local users "
              "can read them (ps, shell history). Leave them out to be asked without echo.\n");
    for (const auto* text : {&r.out, &r.err}) {
        EXPECT_EQ(text->find("sec-ret-1"), std::string::npos);
        EXPECT_EQ(text->find("pass-phrase-1"), std::string::npos);
    }
    // Without a terminal there is nobody to ask.
    r = run({"--exchange", "binance-spot", "--api-key", "k"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("Error: failed to read api_secret: ", 0), 0u) << r.err;
}

TEST_F(SetCredentials, ASecretThatIsNotUtf8IsNamedNeverShown) {
    dir.write("config.toml", kExisting);
    for (const std::string option : {"--api-key", "--api-secret", "--api-passphrase", "--private-key"}) {
        SCOPED_TRACE(option);
        const std::string exchange = option == "--private-key" ? "hyperliquid-perp" : "okx-swap";
        auto r = run({"--exchange", exchange, option, "hidden\xff" "value"});
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("error: " + option + ": the value is not valid UTF-8 text (it is not shown)"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("hidden"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(read_file(config), kExisting);
    }
}

// Runs the binary on a pseudo-terminal; `typed` is written once `prompt` has appeared.
struct PtyRun {
    std::string screen;
    bool echo_was_off = false;
    bool echo_after = false;
    std::string cmdline_at_prompt;
    int status = -1;
};

PtyRun run_on_pty(const std::vector<std::string>& args, const std::string& data_dir, const std::string& prompt,
                  const std::string& typed) {
    PtyRun r;
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        ::setenv("CORVANITE_DATA_DIR", data_dir.c_str(), 1);
        std::vector<std::string> argv_s = {corvanite_binary().string()};
        argv_s.insert(argv_s.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argv_s) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    bool sent = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            char buf[512];
            const ssize_t n = ::read(master, buf, sizeof(buf));
            if (n <= 0) break;
            r.screen.append(buf, static_cast<std::size_t>(n));
        }
        if (!sent && r.screen.find(prompt) != std::string::npos) {
            // Echo is switched off just after the prompt is written: wait for it.
            for (int i = 0; i < 200 && !r.echo_was_off; ++i) {
                termios t{};
                ::tcgetattr(master, &t);
                r.echo_was_off = (t.c_lflag & ECHO) == 0;
                if (!r.echo_was_off) ::usleep(5000);
            }
            r.cmdline_at_prompt = read_file("/proc/" + std::to_string(pid) + "/cmdline");
            (void)::write(master, typed.data(), typed.size());
            sent = true;
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    termios after{};
    ::tcgetattr(master, &after);
    r.echo_after = (after.c_lflag & ECHO) != 0;
    ::close(master);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    return r;
}

TEST_F(SetCredentials, TypedSecretNeverShows) {
    const std::string typed = "typed-s3cret-value";
    test_support::ScopedEnv dead_venues("CORVANITE_ENDPOINTS", env["CORVANITE_ENDPOINTS"]);
    auto r = run_on_pty({"set-credentials", "--exchange", "binance-spot", "--api-key", "bk"}, dir.string(),
                        "API secret: ", typed + "\n");
    EXPECT_EQ(r.status, 0) << r.screen;
    EXPECT_TRUE(r.echo_was_off);
    EXPECT_NE(r.screen.find("API secret: "), std::string::npos) << r.screen;
    EXPECT_NE(r.screen.find("Saved to " + config.string()), std::string::npos) << r.screen;
    EXPECT_EQ(r.screen.find(typed), std::string::npos) << r.screen;
    EXPECT_EQ(r.cmdline_at_prompt.find(typed), std::string::npos);
    EXPECT_EQ(load().exchanges.at("binance-spot").api_secret, typed);
}

TEST_F(SetCredentials, InterruptedPromptGivesTheTerminalItsEchoBack) {
    auto r = run_on_pty({"set-credentials", "--exchange", "bybit-perp"}, dir.string(), "API key: ", "\x03");
    EXPECT_EQ(r.status, 128 + SIGINT) << r.screen;
    EXPECT_TRUE(r.echo_was_off);
    EXPECT_TRUE(r.echo_after);
    EXPECT_FALSE(fs::exists(config));
}

}  // namespace
}  // namespace corvanite::cli_test
