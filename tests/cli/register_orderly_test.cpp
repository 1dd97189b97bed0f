// `register-orderly` with the real binary against a loopback Orderly: the option checks that end
// the command before any prompt or request, the three onboarding calls with signatures that
// recover to the wallet, the stored entry, the credentials check that follows, and the prompt.
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "exchange_lib/api/hyperliquid/sign.hpp"
#include "exchange_lib/api/orderly/account.hpp"
#include "exchange_lib/config/public_config.hpp"
#include "tests/cli/helpers.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/temp_env.hpp"

namespace corvanite::cli_test::register_orderly_test {
namespace {

namespace fs = std::filesystem;
using test_support::HttpResponse;
using test_support::HttpServer;

constexpr std::string_view kKey = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
constexpr std::string_view kAddress = "0x2c7536e3605d9c16a7a3d7b1898e529396a65c23";
constexpr std::string_view kAccount = "0xf8cfe2c5cc6a7f56708b6cb1eaaaefaada1534c2e876742e88ae53e9ea3a22de";
constexpr std::string_view kHolding =
    R"({"success":true,"data":{"holding":[{"token":"USDC","holding":10.5,"frozen":0,"pending_short":0,"updated_time":1},{"token":"ETH","holding":0.1,"frozen":0,"pending_short":0,"updated_time":1}]},"timestamp":1})";

hyperliquid::HlSignature split(std::string_view sig) {
    hyperliquid::HlSignature out;
    out.r = "0x" + std::string(sig.substr(2, 64));
    out.s = "0x" + std::string(sig.substr(66, 64));
    out.v = static_cast<std::uint8_t>(std::stoi(std::string(sig.substr(130, 2)), nullptr, 16));
    return out;
}

struct RegisterOrderly : DataDirTest {
    HttpServer venue;
    test_support::TempDir endpoints_dir{"cv-endpoints"};
    std::string nonce_body = R"({"success":true,"data":{"registration_nonce":"18446744073709563961"},"timestamp":1})";

    RegisterOrderly() {
        env["CORVANITE_ENDPOINTS"] =
            endpoints_dir
                .write("endpoints.toml", "orderly.live.rest = \"" + venue.url() + "\"\norderly.testnet.rest = \"" +
                                             venue.url() + "/testnet\"\n" +
                                             // The other entry's check finds nothing listening.
                                             "binance.futures.rest = \"http://127.0.0.1:9\"\n")
                .string();
        venue.route("GET", "/v1/registration_nonce", HttpResponse::json(200, nonce_body));
        venue.route("GET", "/testnet/v1/registration_nonce", HttpResponse::json(200, nonce_body));
        venue.route("POST", "/v1/register_account", HttpResponse::json(200, R"({"success":true,"data":{}})"));
        venue.route("POST", "/v1/orderly_key", HttpResponse::json(200, R"({"success":true,"data":{}})"));
        venue.route("GET", "/v1/client/holding", HttpResponse::json(200, std::string(kHolding)));
    }

    RunResult run(std::vector<std::string> args) {
        args.insert(args.begin(), "register-orderly");
        return run_corvanite(args, env);
    }
};

TEST_F(RegisterOrderly, OptionErrorsEndTheCommandBeforeAnyPromptOrRequest) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"--broker-id", "   "}, "--broker-id is required (e.g. woofi_pro)"},
        {{"--broker-id", "woofi_pro", "--expiration-days", "0", "--scope", "read"},
         "--expiration-days must be between 1 and 365"},
        {{"--broker-id", "woofi_pro", "--expiration-days", "366"}, "--expiration-days must be between 1 and 365"},
        {{"--broker-id", "woofi_pro", "--scope", "read"},
         "--scope must include 'trading' (got read); a read-only key cannot trade"},
        {{"--broker-id", "woofi_pro", "--scope", "read,Trading"},
         "--scope must include 'trading' (got read,Trading); a read-only key cannot trade"},
        {{"--broker-id", "woofi_pro", "--secret-key", "   "}, "register-orderly requires the wallet private key"},
    };
    for (const auto& c : cases) {
        auto r = run(c.args);
        EXPECT_EQ(r.status, 1) << c.error;
        EXPECT_EQ(r.err, "Error: " + c.error + "\n");
        EXPECT_EQ(r.out, "");
    }
    // A configuration that does not load is never replaced.
    dir.write("config.toml", "[exchanges\n");
    auto r = run({"--broker-id", "woofi_pro", "--secret-key", std::string(kKey)});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("was left unchanged"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(dir.path() / "config.toml"), "[exchanges\n");
    EXPECT_EQ(venue.request_count(), 0u);
}

TEST_F(RegisterOrderly, OnboardsStoresTheAccessKeyAndChecksIt) {
    dir.write("config.toml", "[exchanges.binance-futures]\nenabled = true\napi_key = \"k\"\napi_secret = \"s\"\n");
    auto r = run({"--broker-id", " woofi_pro ", "--secret-key", " " + std::string(kKey) + " "});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    const std::string header = "Wallet:     " + std::string(kAddress) + "\nBroker:     woofi_pro\nChain id:   42161\n" +
                               "Account id: " + std::string(kAccount) + "\n\n";
    ASSERT_EQ(r.out.substr(0, header.size()), header) << r.out;
    EXPECT_NE(r.out.find("\n[1/2] account registered under woofi_pro\n"
                         "[2/2] access key delegated (scope=read,trading, expires in 364 days)\nAccess key: ed25519:"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Saved to " + (dir.path() / "config.toml").string() + "\nStored as orderly-woofi_pro\n\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("2 asset balances returned"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(kKey.substr(2)), std::string::npos);
    EXPECT_EQ(r.err.find(kKey.substr(2)), std::string::npos);

    // The requests: nonce, registration, key, then the check's signed holding read.
    const auto reqs = venue.requests();
    ASSERT_EQ(reqs.size(), 4u);
    EXPECT_EQ(reqs[0].method + " " + reqs[0].target, "GET /v1/registration_nonce");
    EXPECT_EQ(reqs[1].method + " " + reqs[1].target, "POST /v1/register_account");
    EXPECT_EQ(reqs[2].method + " " + reqs[2].target, "POST /v1/orderly_key");
    EXPECT_EQ(reqs[3].method + " " + reqs[3].target, "GET /v1/client/holding");
    for (std::size_t i : {1u, 2u}) {
        EXPECT_EQ(reqs[i].headers.get("orderly-signature"), std::nullopt);
        EXPECT_EQ(reqs[i].headers.get("Content-Type"), "application/json");
    }
    for (const char* h : {"orderly-account-id", "orderly-key", "orderly-timestamp", "orderly-signature"})
        EXPECT_TRUE(reqs[3].headers.get(h)) << h;
    EXPECT_EQ(reqs[3].headers.get("orderly-account-id"), std::string(kAccount));

    // The nonce above 2^64 is written and signed as its digits.
    const auto reg = boost::json::parse(reqs[1].body).as_object();
    EXPECT_NE(reqs[1].body.find(R"(,"registrationNonce":18446744073709563961})"), std::string::npos) << reqs[1].body;
    EXPECT_EQ(reqs[1].body.find(R"({"message":{"brokerId":"woofi_pro","chainId":42161,"timestamp":)"), 0u);
    EXPECT_EQ(reg.at("userAddress").as_string(), kAddress);
    const auto& msg = reg.at("message").as_object();
    const auto ts = static_cast<std::uint64_t>(msg.at("timestamp").as_int64());
    const orderly::Uint128 nonce = (orderly::Uint128(1) << 64) + 12345;
    const std::string reg_sig(reg.at("signature").as_string());
    ASSERT_EQ(reg_sig.size(), 132u);
    EXPECT_EQ(hyperliquid::sign::recover_address(orderly::onboarding::registration_digest("woofi_pro", 42161, ts, nonce),
                                                 split(reg_sig)),
              std::string(kAddress));

    const auto add = boost::json::parse(reqs[2].body).as_object();
    const auto& key_msg = add.at("message").as_object();
    const auto key_ts = static_cast<std::uint64_t>(key_msg.at("timestamp").as_int64());
    const auto expiration = static_cast<std::uint64_t>(key_msg.at("expiration").as_int64());
    EXPECT_EQ(expiration - key_ts, 364ull * 86400000ull);
    EXPECT_EQ(key_msg.at("scope").as_string(), "read,trading");
    const std::string orderly_key(key_msg.at("orderlyKey").as_string());
    EXPECT_EQ(hyperliquid::sign::recover_address(
                  orderly::onboarding::add_orderly_key_digest("woofi_pro", 42161, orderly_key, "read,trading", key_ts,
                                                              expiration),
                  split(std::string(add.at("signature").as_string()))),
              std::string(kAddress));
    EXPECT_NE(r.out.find("Access key: " + orderly_key + "\n"), std::string::npos);
    // The public key of the stored secret is the one delegated.
    EXPECT_EQ(reqs[3].headers.get("orderly-key"), orderly_key);

    // The entry: account id, new secret, broker, wallet address; never the wallet key.
    auto config = public_config::load(dir.path());
    ASSERT_TRUE(config);
    const auto& e = config->exchanges.at("orderly-woofi_pro");
    EXPECT_TRUE(e.enabled);
    EXPECT_EQ(e.api_key, kAccount);
    EXPECT_EQ(e.api_passphrase, "woofi_pro");
    EXPECT_EQ(e.wallet_address, std::string(kAddress));
    EXPECT_EQ(e.private_key, std::nullopt);
    EXPECT_FALSE(e.testnet);
    EXPECT_EQ(e.api_secret.size() >= 43u, true);
    EXPECT_TRUE(config->exchanges.contains("binance-futures"));
    EXPECT_EQ(read_file(dir.path() / "config.toml").find(kKey.substr(2)), std::string::npos);
    struct stat st{};
    ASSERT_EQ(::stat((dir.path() / "config.toml").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(RegisterOrderly, TestnetAndAGivenChainAndAnExistingAccount) {
    venue.route("POST", "/testnet/v1/register_account",
                HttpResponse::json(400, R"({"success":false,"code":-1,"message":"account already registered"})"));
    venue.route("POST", "/testnet/v1/orderly_key", HttpResponse::json(200, R"({"success":true})"));
    venue.route("GET", "/testnet/v1/client/holding", HttpResponse::json(200, std::string(kHolding)));
    auto r = run({"--broker-id", "woofi_pro", "--secret-key", std::string(kKey), "--testnet", "--chain-id", "97",
                  "--scope", "read, trading", "--expiration-days", "365"});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_NE(r.out.find("Chain id:   97 (testnet)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[1/2] register_account: account already registered (continuing — an existing account is "
                         "fine)\n[2/2] access key delegated (scope=read, trading, expires in 365 days)\n"),
              std::string::npos)
        << r.out;
    const auto reqs = venue.requests();
    ASSERT_EQ(reqs.size(), 4u);
    EXPECT_EQ(reqs[1].target, "/testnet/v1/register_account");
    const auto add = boost::json::parse(reqs[2].body).as_object();
    const auto& m = add.at("message").as_object();
    EXPECT_EQ(m.at("chainId").as_int64(), 97);
    EXPECT_EQ(m.at("expiration").as_int64() - m.at("timestamp").as_int64(), 31536000000);
    auto config = public_config::load(dir.path());
    ASSERT_TRUE(config);
    EXPECT_TRUE(config->exchanges.at("orderly-woofi_pro").testnet);
}

TEST_F(RegisterOrderly, RepliesThatEndTheCommandStoreNothing) {
    struct Case {
        std::string name;
        std::string nonce;
        HttpResponse key_reply;
        std::string error;
    } cases[] = {
        {"refused delegation", nonce_body, HttpResponse::json(200, R"({"success":false,"message":"bad","code":-1})"),
         "orderly_key delegation failed: bad (code -1)"},
        {"code as text", nonce_body, HttpResponse::json(200, R"({"success":false,"code":"E1"})"),
         "orderly_key delegation failed: unknown (code \"E1\")"},
        {"no code", nonce_body, HttpResponse::json(200, R"({"success":false,"message":"m"})"),
         "orderly_key delegation failed: m (code null)"},
        {"html page", nonce_body, HttpResponse::text(502, "<html>bad gateway</html>"),
         "POST " + venue.url() + "/v1/orderly_key returned non-JSON: <html>bad gateway</html>"},
        {"negative nonce", R"({"success":true,"data":{"registration_nonce":"-1"}})", {},
         R"(registration_nonce missing in {"success":true,"data":{"registration_nonce":"-1"}})"},
        {"nonce of 2^128", R"({"data":{"registration_nonce":"340282366920938463463374607431768211456"}})", {},
         R"(registration_nonce missing in {"data":{"registration_nonce":"340282366920938463463374607431768211456"}})"},
        {"nonce page", "<html>", {}, "parse registration_nonce"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        venue.clear();
        venue.route("GET", "/v1/registration_nonce", HttpResponse::json(200, c.nonce));
        venue.route("POST", "/v1/orderly_key", c.key_reply);
        auto r = run({"--broker-id", "woofi_pro", "--secret-key", std::string(kKey)});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Error: " + c.error + "\n");
        EXPECT_FALSE(fs::exists(dir.path() / "config.toml"));
    }
}

TEST_F(RegisterOrderly, AnEntryAddedWhileOnboardingIsKept) {
    dir.write("config.toml", "[exchanges.binance-futures]\nenabled = true\napi_key = \"k\"\napi_secret = \"s\"\n");
    // Another command stores an entry while the registration is on its way.
    HttpServer service;
    service.set_handler([&](const test_support::HttpRequest& req) -> std::optional<HttpResponse> {
        if (req.path() == "/v1/registration_nonce") return HttpResponse::json(200, nonce_body);
        if (req.path() == "/v1/register_account") {
            dir.write("config.toml", "[exchanges.binance-futures]\nenabled = true\napi_key = \"k\"\napi_secret = \"s\"\n"
                                     "[exchanges.deribit-perp]\nenabled = true\napi_key = \"c\"\napi_secret = \"d\"\n");
            return HttpResponse::json(200, R"({"success":true,"data":{}})");
        }
        if (req.path() == "/v1/orderly_key") return HttpResponse::json(200, R"({"success":true,"data":{}})");
        return HttpResponse::json(200, std::string(kHolding));
    });
    env["CORVANITE_ENDPOINTS"] = endpoints_dir
                                     .write("during.toml", "orderly.live.rest = \"" + service.url() +
                                                               "\"\nbinance.futures.rest = \"http://127.0.0.1:9\"\n")
                                     .string();
    auto r = run({"--broker-id", "woofi_pro", "--secret-key", std::string(kKey)});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    auto config = public_config::load(dir.path());
    ASSERT_TRUE(config);
    EXPECT_TRUE(config->exchanges.contains("deribit-perp"));
    EXPECT_TRUE(config->exchanges.contains("binance-futures"));
    EXPECT_EQ(config->exchanges.at("orderly-woofi_pro").api_key, std::string(kAccount));
}

TEST_F(RegisterOrderly, AVenueThatCannotBeReachedIsNamedWithTheCause) {
    env["CORVANITE_ENDPOINTS"] =
        endpoints_dir.write("dead.toml", "orderly.live.rest = \"http://127.0.0.1:9\"\n").string();
    auto r = run({"--broker-id", "woofi_pro", "--secret-key", std::string(kKey)});
    EXPECT_EQ(r.status, 1);
    const std::string head = "Error: GET http://127.0.0.1:9/v1/registration_nonce: ";
    EXPECT_EQ(r.err.rfind(head, 0), 0u) << r.err;
    EXPECT_GT(r.err.size(), head.size() + 1) << r.err;
    EXPECT_FALSE(fs::exists(dir.path() / "config.toml"));
}

// The wallet key typed at a pseudo-terminal prompt, never echoed.
TEST_F(RegisterOrderly, PromptsForTheWalletKeyWithoutEcho) {
    write_empty_config(dir.path());
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::setenv("CORVANITE_DATA_DIR", dir.string().c_str(), 1);
        ::setenv("CORVANITE_ENDPOINTS", env["CORVANITE_ENDPOINTS"].c_str(), 1);
        std::string bin = corvanite_binary().string();
        std::vector<std::string> argv_s = {bin, "register-orderly", "--broker-id", "woofi_pro"};
        std::vector<char*> argv;
        for (auto& a : argv_s) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    std::string screen;
    bool sent = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            char buf[512];
            const ssize_t n = ::read(master, buf, sizeof(buf));
            if (n <= 0) break;
            screen.append(buf, static_cast<std::size_t>(n));
        }
        if (!sent && screen.find("Wallet private key (0x...") != std::string::npos) {
            for (int i = 0; i < 200; ++i) {
                termios t{};
                ::tcgetattr(master, &t);
                if ((t.c_lflag & ECHO) == 0) break;
                ::usleep(5000);
            }
            const std::string typed = std::string(kKey) + "\n";
            (void)::write(master, typed.data(), typed.size());
            sent = true;
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << screen;
    EXPECT_NE(screen.find("[2/2] access key delegated"), std::string::npos) << screen;
    EXPECT_EQ(screen.find(kKey.substr(2)), std::string::npos) << screen;
    auto config = public_config::load(dir.path());
    ASSERT_TRUE(config);
    EXPECT_EQ(config->exchanges.at("orderly-woofi_pro").wallet_address, std::string(kAddress));
}

}  // namespace
}  // namespace corvanite::cli_test::register_orderly_test
