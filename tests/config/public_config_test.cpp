#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include <toml++/toml.h>

#include "exchange_lib/config/public_config.hpp"
#include "tests/config/fixture.hpp"

namespace corvanite::public_config {
namespace {

namespace fs = std::filesystem;
using test::DataDirTest;

unsigned file_mode(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

std::string retired_message(const fs::path& path, std::string_view key) {
    return path.string() + ": `" + std::string(key) +
           "` is no longer supported. Hyperliquid and Aster now take a single `wallet_address` + `private_key` "
           "pair, and the key must be the account owner's (an agent/API wallet cannot authorize the builder fee). "
           "Re-run `corvanite set-credentials` for those exchanges.";
}

// ---------------------------------------------------------------------------------------------
// Data directory

using DataDir = DataDirTest;

TEST_F(DataDir, ResolvesFromTheEnvironment) {
    struct Case {
        std::optional<std::string> data_dir;
        std::optional<std::string> home;
        std::string expected;
    };
    const Case cases[] = {
        {"/srv/corvanite", "/h", "/srv/corvanite"},
        {"~/x", "/h", "~/x"},  // used literally
        {"", "/h", ""},        // the working directory
        {std::nullopt, "/h", "/h/.corvanite"},
        {std::nullopt, std::nullopt, "~/.corvanite"},
        {std::string("\xff\xfe"), "/h", "/h/.corvanite"},  // not UTF-8: as if unset
    };
    for (const auto& c : cases) {
        set_env("CORVANITE_DATA_DIR", c.data_dir);
        set_env("HOME", c.home);
        EXPECT_EQ(data_dir().string(), c.expected) << c.data_dir.value_or("<unset>");
        EXPECT_EQ(config_path(data_dir()).string(), (fs::path(c.expected) / "config.toml").string());
    }
    set_env("CORVANITE_DATA_DIR", "");
    EXPECT_EQ(config_path(data_dir()).string(), "config.toml");
}

TEST_F(DataDir, ExpandsOnlyALeadingTildeSlash) {
    set_env("HOME", "/home/trader");
    const std::pair<std::string, std::string> cases[] = {
        {"~/.corvanite/trading-log", "/home/trader/.corvanite/trading-log"},
        {"~/", "/home/trader/"},
        {"~", "~"},
        {"~trader/x", "~trader/x"},
        {"/abs/~/x", "/abs/~/x"},
        {"rel", "rel"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(expand_tilde(in).string(), out) << in;
    set_env("HOME", std::nullopt);
    EXPECT_EQ(expand_tilde("~/x").string(), "~/x");
}

// ---------------------------------------------------------------------------------------------
// Load

using Load = DataDirTest;

TEST_F(Load, MissingFileIsAReadErrorThatCommandsMayTreatAsEmpty) {
    auto r = load(dir_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ConfigError::Kind::Read);
    EXPECT_EQ(r.error().message(), "failed to read config: " + config_file().string());
    EXPECT_TRUE(r.error().cause().has_value());
    EXPECT_TRUE(r.error().is_not_found());

    auto fresh = load_or_default(dir_);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(*fresh, PublicConfig{});
}

TEST_F(Load, OtherReadFailuresAreNotTreatedAsMissing) {
    write_config("[exchanges.bybit-perp]\napi_key = \"\xc3\x28\"\n");  // invalid UTF-8
    for (auto* fn : {&load, &load_or_default}) {
        auto r = fn(dir_);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "failed to read config: " + config_file().string());
        EXPECT_FALSE(r.error().is_not_found());
    }
    fs::remove(config_file());
    fs::create_directory(config_file());  // unreadable as a file
    auto r = load_or_default(dir_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ConfigError::Kind::Read);
    EXPECT_FALSE(r.error().is_not_found());
}

TEST_F(Load, EmptyFileAndMissingTablesGiveDefaults) {
    write_config("");
    auto r = load(dir_);
    ASSERT_TRUE(r) << r.error().full_text();
    EXPECT_EQ(*r, PublicConfig{});
    EXPECT_EQ(r->trading_logger.data_dir, "~/.corvanite/trading-log");
    EXPECT_EQ(TradingLoggerConfig::default_data_dir(), "~/.corvanite/trading-log");
    EXPECT_FALSE(r->proxy.url);
}

TEST_F(Load, EntryFieldsKeepAbsentApartFromEmpty) {
    write_config(R"(
[exchanges.binance-futures]
enabled = true

[exchanges.orderly-woofi_pro]
api_key = "acct"
api_secret = ""
api_passphrase = ""
wallet_address = ""
private_key = "pk"
kucoin_key_version = ""
testnet = true
surprise = 3

[exchanges."name with space"]
[trading_logger]
data_dir = "/var/log/cv"
extra = "x"
[proxy]
url = "http://u:p@127.0.0.1:3128"
)");
    auto r = load(dir_);
    ASSERT_TRUE(r) << r.error().full_text();
    ASSERT_EQ(r->exchanges.size(), 3u);

    const ExchangeCredentials& b = r->exchanges.at("binance-futures");
    EXPECT_TRUE(b.enabled);
    EXPECT_EQ(b.api_key, "");
    EXPECT_EQ(b.api_secret, "");
    EXPECT_FALSE(b.testnet);
    EXPECT_FALSE(b.api_passphrase);
    EXPECT_FALSE(b.wallet_address);
    EXPECT_FALSE(b.private_key);
    EXPECT_FALSE(b.kucoin_key_version);

    const ExchangeCredentials& o = r->exchanges.at("orderly-woofi_pro");
    EXPECT_FALSE(o.enabled);
    EXPECT_TRUE(o.testnet);
    EXPECT_EQ(o.api_passphrase, std::optional<std::string>(""));
    EXPECT_EQ(o.wallet_address, std::optional<std::string>(""));
    EXPECT_EQ(o.kucoin_key_version, std::optional<std::string>(""));
    EXPECT_EQ(o.private_key, std::optional<std::string>("pk"));

    EXPECT_EQ(r->exchanges.at("name with space"), ExchangeCredentials{});
    EXPECT_EQ(r->trading_logger.data_dir, "/var/log/cv");
    EXPECT_EQ(r->proxy.url, std::optional<std::string>("http://u:p@127.0.0.1:3128"));
}

TEST_F(Load, RefusesRetiredKeysNamingTheFirstOne) {
    const std::string_view keys[] = {
        "hl_master_address",  "hl_agent_private_key",    "hl_vault_address",   "aster_user",
        "aster_signer",       "aster_agent_private_key", "hl_builder_address", "hl_builder_fee_tenths_bps",
        "aster_builder_address", "aster_builder_fee_tenths_bps",
    };
    for (std::string_view key : keys) {
        write_config("[exchanges.hyperliquid-perp]\nenabled = true\n  " + std::string(key) + " = \"0xabc\"\n");
        auto r = load(dir_);
        ASSERT_FALSE(r) << key;
        EXPECT_EQ(r.error().kind(), ConfigError::Kind::RetiredKey);
        EXPECT_EQ(r.error().message(), retired_message(config_file(), key));
        EXPECT_FALSE(r.error().cause());
    }

    struct Case {
        std::string text;
        std::optional<std::string_view> refused;  // none: loads
    };
    const Case cases[] = {
        {"hl_vault_address=1\n", "hl_vault_address"},
        {"\t hl_vault_address \t= 1\n", "hl_vault_address"},
        {"[exchanges.x]\r\n  hl_vault_address   =   \"v\"\r\n", "hl_vault_address"},
        {"aster_user = 1\nhl_master_address = 2\n", "aster_user"},  // first line wins
        {"hl_master_address = 2\naster_user = 1\n", "hl_master_address"},
        {"note = '''\nhl_vault_address = inside a string\n'''\n", "hl_vault_address"},
        {"# hl_vault_address = 1\n", std::nullopt},
        {"   # hl_vault_address = 1\n", std::nullopt},
        {"hl_vault_addressx = 1\n", std::nullopt},  // a longer key is just unknown
        {"\"hl_vault_address\" = 1\n", std::nullopt},
        {"x = \"hl_vault_address = 1\"\n", std::nullopt},
        {"hl_vault_address.x = 1\n", std::nullopt},
    };
    for (const auto& c : cases) {
        write_config(c.text);
        auto r = load(dir_);
        if (c.refused) {
            ASSERT_FALSE(r) << c.text;
            EXPECT_EQ(r.error().message(), retired_message(config_file(), *c.refused)) << c.text;
        } else {
            EXPECT_TRUE(r) << c.text << (r ? "" : r.error().full_text());
        }
    }
}

TEST_F(Load, WrongTypesAndMissingDataDirFailTheParse) {
    struct Case {
        std::string text;
        std::string cause_has;  // the reader names the offending key
    };
    const Case cases[] = {
        {"[exchanges.bybit-perp]\nenabled = \"true\"\n", "exchanges.bybit-perp.enabled"},
        {"[exchanges.bybit-perp]\ntestnet = 1\n", "exchanges.bybit-perp.testnet"},
        {"[exchanges.bybit-perp]\napi_key = 12345\n", "exchanges.bybit-perp.api_key"},
        {"[exchanges.bybit-perp]\napi_passphrase = [\"a\"]\n", "exchanges.bybit-perp.api_passphrase"},
        {"[exchanges.bybit-perp]\nprivate_key = 1979-05-27\n", "exchanges.bybit-perp.private_key"},
        {"[exchanges.bybit-perp]\nkucoin_key_version = 2\n", "exchanges.bybit-perp.kucoin_key_version"},
        {"[exchanges]\nbybit-perp = 1\n", "exchanges.bybit-perp"},
        {"exchanges = 1\n", "exchanges"},
        {"[trading_logger]\n", "data_dir"},
        {"[trading_logger]\ndata_dir = 1.5\n", "trading_logger.data_dir"},
        {"proxy = \"http://127.0.0.1:1\"\n", "proxy"},
        {"[proxy]\nurl = true\n", "proxy.url"},
        {"[exchanges.a]\nenabled = true\nenabled = false\n", "line"},  // TOML itself
        {"this is not toml\n", "line"},
    };
    for (const auto& c : cases) {
        write_config(c.text);
        auto r = load(dir_);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().kind(), ConfigError::Kind::Parse) << c.text;
        EXPECT_EQ(r.error().message(), "failed to parse config: " + config_file().string());
        ASSERT_TRUE(r.error().cause());
        EXPECT_NE(r.error().cause()->find(c.cause_has), std::string::npos) << *r.error().cause();
    }
}

TEST_F(Load, InlineTablesAreTables) {
    write_config(
        "exchanges = { bybit-perp = { enabled = true, api_key = \"k\", api_secret = \"s\" } }\n"
        "trading_logger = { data_dir = \"/t\" }\nproxy = {}\n");
    auto r = load(dir_);
    ASSERT_TRUE(r) << r.error().full_text();
    EXPECT_EQ(r->exchanges.at("bybit-perp").api_secret, "s");
    EXPECT_EQ(r->trading_logger.data_dir, "/t");
}

TEST_F(Load, RefusesAProxyUrlThatCannotBeUsedWithoutShowingItsPassword) {
    // Among them the ones the HTTP library refuses or reads differently from the WebSocket
    // tunnel: an unescaped '@' in the password, no slashes, a port out of range.
    for (const std::string url :
         {"ftp://user:hunter2@127.0.0.1:21", "user:hunter2@127.0.0.1:3128", "", "http://user:hunter2@:3128",
          "http://user:hunter2@127.0.0.1:99999", "http://user:hunter2@x@127.0.0.1:1", "http:user:hunter2@proxy:1",
          "http://user:hunter2/x@proxy:1", "socks5h://u:hunter2@localhost:1080", "https://u:hunter2@proxy.example"}) {
        write_config("[proxy]\nurl = \"" + url + "\"\n");
        auto r = load(dir_);
        ASSERT_FALSE(r) << url;
        EXPECT_EQ(r.error().kind(), ConfigError::Kind::InvalidProxy) << url;
        EXPECT_EQ(r.error().full_text().find("hunter2"), std::string::npos) << r.error().full_text();
        EXPECT_NE(r.error().message().find(config_file().string()), std::string::npos);
    }
    for (const std::string url : {"http://127.0.0.1:3128", "http://u:p%40ss@localhost:8080", "HTTP://Proxy.Example"}) {
        write_config("[proxy]\nurl = \"" + url + "\"\n");
        EXPECT_TRUE(load(dir_)) << url;
    }
}

TEST_F(Load, ProxiesThatCannotCarryWebSocketsAreRefusedWithTheConnectMessage) {
    const std::pair<std::string, std::string> cases[] = {
        {"socks5://127.0.0.1:1080", "a SOCKS proxy cannot carry WebSocket connections; configure an http:// proxy"},
        {"socks4a://h:1080", "a SOCKS proxy cannot carry WebSocket connections; configure an http:// proxy"},
        {"https://proxy.example", "an HTTPS proxy cannot carry WebSocket connections; configure an http:// proxy"},
    };
    for (const auto& [url, why] : cases) {
        write_config("[proxy]\nurl = \"" + url + "\"\n");
        auto r = load(dir_);
        ASSERT_FALSE(r) << url;
        EXPECT_EQ(r.error().message(), "invalid proxy url in " + config_file().string() + ": " + why);
    }
}

// ---------------------------------------------------------------------------------------------
// Save

using Save = DataDirTest;

TEST_F(Save, WritesTheFixedLayout) {
    PublicConfig c;
    ExchangeCredentials bybit;
    bybit.enabled = true;
    bybit.api_key = "key";
    bybit.api_secret = "sec\"ret\\";
    c.exchanges["bybit-perp"] = bybit;

    ExchangeCredentials full;
    full.api_key = "acct";
    full.api_secret = "";
    full.api_passphrase = "";
    full.testnet = true;
    full.wallet_address = "0xAbC";
    full.private_key = "line1\nline2\ttab\x01";
    full.kucoin_key_version = "3";
    c.exchanges["aster perp"] = full;
    c.trading_logger.data_dir = "/var/log/cv";
    c.proxy.url = "http://127.0.0.1:3128";

    ASSERT_TRUE(save(c, dir_));
    EXPECT_EQ(read_config(),
              "[exchanges.\"aster perp\"]\n"
              "enabled = false\n"
              "api_key = \"acct\"\n"
              "api_secret = \"\"\n"
              "api_passphrase = \"\"\n"
              "testnet = true\n"
              "wallet_address = \"0xAbC\"\n"
              "private_key = \"line1\\nline2\\ttab\\u0001\"\n"
              "kucoin_key_version = \"3\"\n"
              "\n"
              "[exchanges.bybit-perp]\n"
              "enabled = true\n"
              "api_key = \"key\"\n"
              "api_secret = \"sec\\\"ret\\\\\"\n"
              "testnet = false\n"
              "\n"
              "[trading_logger]\n"
              "data_dir = \"/var/log/cv\"\n"
              "\n"
              "[proxy]\n"
              "url = \"http://127.0.0.1:3128\"\n");
    auto back = load(dir_);
    ASSERT_TRUE(back) << back.error().full_text();
    EXPECT_EQ(*back, c);
}

TEST_F(Save, EmptyConfigurationWritesEmptyTables) {
    ASSERT_TRUE(save(PublicConfig{}, dir_));
    EXPECT_EQ(read_config(),
              "[exchanges]\n"
              "\n"
              "[trading_logger]\n"
              "data_dir = \"~/.corvanite/trading-log\"\n"
              "\n"
              "[proxy]\n");
    auto back = load(dir_);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, PublicConfig{});
}

TEST_F(Save, RoundTripKeepsAbsentAndEmptyApartAndKeepsUnknownKeys) {
    write_config(
        "top = 1\n[exchanges.kucoin-spot]\nenabled = true\napi_passphrase = \"\"\nmystery = \"x\"\n"
        "[exchanges.okx-swap]\nenabled = true\n");
    auto first = load(dir_);
    ASSERT_TRUE(first) << first.error().full_text();
    ASSERT_TRUE(save(*first, dir_));
    const std::string text = read_config();
    EXPECT_EQ(text,
              "top = 1\n\n"
              "[exchanges.kucoin-spot]\nenabled = true\napi_key = \"\"\napi_secret = \"\"\napi_passphrase = \"\"\n"
              "testnet = false\nmystery = 'x'\n\n"
              "[exchanges.okx-swap]\nenabled = true\napi_key = \"\"\napi_secret = \"\"\ntestnet = false\n\n"
              "[trading_logger]\ndata_dir = \"~/.corvanite/trading-log\"\n\n[proxy]\n");
    auto second = load(dir_);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, *first);
    EXPECT_EQ(second->exchanges.at("kucoin-spot").api_passphrase, std::optional<std::string>(""));
    EXPECT_FALSE(second->exchanges.at("okx-swap").api_passphrase);
}

// What the records do not hold survives a rewrite as the same TOML: the user's own tables,
// top-level keys, arrays of tables and keys beside the records' own.
TEST_F(Save, KeepsWhatTheRecordsDoNotHold) {
    const std::string files[] = {
        "[custom]\nfoo = \"bar\"\n",
        "top = 1\nlist = [1, \"two\", {x = 3}]\ninl = {a = {b = 1}}\n[exchanges]\n",
        "[exchanges.okx-spot]\nenabled = true\napi_key = \"k\"\napi_secret = \"s\"\nlabel = \"main\"\n"
        "[exchanges.okx-spot.limits]\nmax = 5.5\nwhen = 1979-05-27T07:32:00Z\n",
        "[trading_logger]\ndata_dir = \"/t\"\nrotate = true\n[proxy]\nurl = \"http://127.0.0.1:3128\"\nnote = \"lab\"\n",
        "[[plugins]]\nname = \"a\"\n[[plugins]]\nname = \"b\"\n[plugins.opts]\nx = 1\n[custom.deep.er]\nz = [[1], [2]]\n",
        "\"quoted key\" = 'lit'\n[\"odd table\".x]\n\"a.b\" = \"\"\"multi\nline\"\"\"\n",
    };
    for (const auto& original : files) {
        SCOPED_TRACE(original);
        write_config(original);
        auto loaded = load(dir_);
        ASSERT_TRUE(loaded) << loaded.error().full_text();
        ASSERT_TRUE(save(*loaded, dir_));
        const std::string saved = read_config();
        auto reloaded = load(dir_);
        ASSERT_TRUE(reloaded) << reloaded.error().full_text() << "\n" << saved;
        EXPECT_EQ(*reloaded, *loaded);

        // The same document apart from what the writer always writes.
        toml::table before = toml::parse(original);
        toml::table after = toml::parse(saved);
        for (toml::table* t : {&before, &after}) {
            t->erase("trading_logger");
            t->erase("proxy");
            t->erase("exchanges");
        }
        EXPECT_EQ(before, after) << saved;
        auto keys_of = [](const toml::table& root, const char* table) {
            const toml::table* t = root.at_path(table).as_table();
            return t ? *t : toml::table{};
        };
        for (const char* table : {"exchanges.okx-spot", "trading_logger", "proxy"}) {
            toml::table a = keys_of(toml::parse(original), table);
            toml::table b = keys_of(toml::parse(saved), table);
            for (const char* owned : {"enabled", "api_key", "api_secret", "testnet", "data_dir", "url"}) {
                a.erase(owned);
                b.erase(owned);
            }
            EXPECT_EQ(a, b) << table << "\n" << saved;
        }

        // A second rewrite changes nothing.
        ASSERT_TRUE(save(*reloaded, dir_));
        EXPECT_EQ(read_config(), saved);
    }
}

TEST_F(Save, TextsSurviveTheRoundTrip) {
    const std::string texts[] = {
        "",
        "plain",
        "quote \" backslash \\ end\\",
        "new\nline\r\ncr\ttab\bbs\fff",
        std::string("nul\0byte", 8),
        "\x1f\x7f",
        "unicode: \xc3\xa9\xe2\x82\xac\xf0\x9f\x9a\x80",
        "'''\"\"\"",
        "# not a comment",
        "hl_vault_address = 1",
    };
    const std::string names[] = {"a.b", "", "with space", "\xc3\xbcml", "ok-name_1", "q\"uote"};
    PublicConfig c;
    int i = 0;
    for (const auto& t : texts) {
        ExchangeCredentials e;
        e.api_key = t;
        e.api_secret = t;
        e.private_key = t;
        c.exchanges["entry" + std::to_string(i++)] = e;
    }
    for (const auto& n : names) c.exchanges[n].wallet_address = n;
    c.trading_logger.data_dir = texts[3];
    c.proxy.url = "http://user:p%40ss@127.0.0.1:3128";
    ASSERT_TRUE(save(c, dir_));
    auto back = load(dir_);
    ASSERT_TRUE(back) << back.error().full_text() << "\n" << read_config();
    EXPECT_EQ(*back, c);
}

TEST_F(Save, FileIsOwnerOnlyEvenWhenItWasNot) {
    write_config("[exchanges]\n");
    fs::permissions(config_file(), static_cast<fs::perms>(0644));
    ASSERT_EQ(file_mode(config_file()), 0644u);
    ASSERT_TRUE(save(PublicConfig{}, dir_));
    EXPECT_EQ(file_mode(config_file()), 0600u);
}

TEST_F(Save, CreatesMissingDirectoriesPrivately) {
    const mode_t old_mask = ::umask(022);
    const fs::path nested = root_ / "a" / "b" / "data";
    auto r = save(PublicConfig{}, nested);
    ::umask(old_mask);
    ASSERT_TRUE(r) << r.error().full_text();
    EXPECT_EQ(file_mode(nested / "config.toml"), 0600u);
    EXPECT_EQ(file_mode(nested), 0700u);
    EXPECT_EQ(file_mode(root_ / "a"), 0700u);
    EXPECT_FALSE(create_private_dirs(nested / "runtime"));
    EXPECT_EQ(file_mode(nested / "runtime"), 0700u);
    EXPECT_FALSE(create_private_dirs(nested / "runtime"));  // existing is fine
}

// Every file in the directory, to see that no temporary file is left behind.
std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(Save, DataDirThatIsAFileFailsBeforeWriting) {
    const fs::path blocker = root_ / "blocker";
    std::ofstream(blocker) << "x";
    for (const fs::path& dir : {blocker, blocker / "data"}) {
        auto r = save(PublicConfig{}, dir);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), ConfigError::Kind::CreateDir);
        EXPECT_EQ(r.error().message(), "failed to create data_dir: " + dir.string());
        EXPECT_TRUE(r.error().cause());
    }
}

TEST_F(Save, FailedRenameLeavesNoTemporaryFile) {
    fs::create_directory(config_file());  // the target is a directory: the rename fails
    std::ofstream(config_file() / "keep") << "x";
    auto r = save(PublicConfig{}, dir_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ConfigError::Kind::Write);
    EXPECT_EQ(r.error().message(), "failed to write config: " + config_file().string());
    EXPECT_EQ(listing(dir_), std::vector<std::string>{"config.toml"});
    EXPECT_TRUE(fs::exists(config_file() / "keep"));
}

TEST_F(Save, RemovesTemporaryFilesLeftByAKilledSave) {
    write_config("[exchanges]\n");
    for (const char* name : {".config.toml.Ab3xZ9", ".config.toml.000000"}) {
        std::ofstream(dir_ / name) << "[exchanges.bybit-perp]\napi_secret = \"leaked\"\n";
    }
    // Names a save never makes are not its to remove.
    std::ofstream(dir_ / ".config.toml.bak") << "mine";
    std::ofstream(dir_ / ".config.toml.Ab3xZ9x") << "mine";
    ASSERT_TRUE(save(PublicConfig{}, dir_));
    EXPECT_EQ(listing(dir_), (std::vector<std::string>{".config.toml.Ab3xZ9x", ".config.toml.bak", "config.toml"}));
}

TEST_F(Save, KilledMidSaveLeavesAWholeFileAndNoCredentialsBehind) {
    PublicConfig c;
    c.exchanges["bybit-perp"].api_secret = std::string(200000, 's');
    ASSERT_TRUE(save(c, dir_));
    for (int i = 0; i < 20; ++i) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (;;) (void)save(c, dir_);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500 + 250 * i));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        auto loaded = load(dir_);
        ASSERT_TRUE(loaded) << loaded.error().full_text();
        EXPECT_EQ(*loaded, c);
    }
    ASSERT_TRUE(save(c, dir_));
    EXPECT_EQ(listing(dir_), std::vector<std::string>{"config.toml"});
}

TEST_F(Save, WriteFailingMidwayKeepsTheOldFile) {
    const std::string old_text = "[exchanges.bybit-perp]\nenabled = true\napi_key = \"old\"\n";
    write_config(old_text);
    fs::permissions(config_file(), static_cast<fs::perms>(0600));

    PublicConfig big;
    ExchangeCredentials e;
    e.api_secret = std::string(64 * 1024, 's');
    big.exchanges["bybit-perp"] = e;

    // A file-size limit stops the write part-way, even for root.
    rlimit old_limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old_limit;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto r = save(big, dir_);
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ConfigError::Kind::Write);
    EXPECT_EQ(r.error().io_error(), std::errc::file_too_large);
    EXPECT_EQ(r.error().message(), "failed to write config: " + config_file().string());
    EXPECT_EQ(read_config(), old_text);
    EXPECT_EQ(listing(dir_), std::vector<std::string>{"config.toml"});
    auto still = load(dir_);
    ASSERT_TRUE(still);
    EXPECT_EQ(still->exchanges.at("bybit-perp").api_key, "old");
}

TEST_F(Save, TextTheFileCannotHoldIsRefusedWithoutShowingIt) {
    write_config("[exchanges]\n");
    PublicConfig c;
    c.exchanges["bybit-perp"].api_secret = "s3cr3t\xff";
    auto r = save(c, dir_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ConfigError::Kind::Serialize);
    EXPECT_EQ(r.error().message(), "failed to serialize config");
    EXPECT_EQ(r.error().full_text().find("s3cr3t"), std::string::npos);
    EXPECT_EQ(read_config(), "[exchanges]\n");
}

// ---------------------------------------------------------------------------------------------
// Text forms

TEST(ConfigText, KeysAreQuotedOnlyWhenNotBare) {
    EXPECT_EQ(toml_key("binance-futures"), "binance-futures");
    EXPECT_EQ(toml_key("orderly-woofi_pro"), "orderly-woofi_pro");
    EXPECT_EQ(toml_key("a.b"), "\"a.b\"");
    EXPECT_EQ(toml_key(""), "\"\"");
    EXPECT_EQ(toml_string("a\"b\\c\x7f"), "\"a\\\"b\\\\c\\u007F\"");
}

TEST(ConfigText, DebugFormHidesSecrets) {
    PublicConfig c;
    ExchangeCredentials e;
    e.api_key = "visible-key";
    e.api_secret = "hidden-secret";
    e.api_passphrase = "hidden-pass";
    e.private_key = "hidden-pk";
    c.exchanges["okx-swap"] = e;
    c.proxy.url = "http://alice:hidden-proxy@127.0.0.1:3128";
    const std::string text = debug_text(c);
    EXPECT_EQ(text.find("hidden"), std::string::npos) << text;
    EXPECT_NE(text.find("visible-key"), std::string::npos) << text;
    EXPECT_NE(text.find("alice:***@127.0.0.1:3128"), std::string::npos) << text;
    EXPECT_EQ(debug_text(ExchangeCredentials{}),
              "ExchangeCredentials { enabled: false, api_key: \"\", api_secret: \"\", api_passphrase: None, "
              "testnet: false, wallet_address: None, private_key: None, kucoin_key_version: None }");
}

}  // namespace
}  // namespace corvanite::public_config
