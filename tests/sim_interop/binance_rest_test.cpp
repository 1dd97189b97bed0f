// The Binance REST connector against the Python venue simulator: both sides were written
// apart from the venue's formats, so each call that reads back sound records here is one that
// the end-to-end runs can rely on.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "exchange_lib/api/binance/endpoints.hpp"
#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/primitives/debug_text.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "tests/binance/rest_fixture.hpp"

namespace corvanite::binance {
namespace {

using namespace binance_rest_test;
using primitives::Symbol;

// RFC 8032 TEST 1 public key: the simulator checks the Ed25519 credential's signatures with it.
constexpr const char* kRfcPublicHex = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

// run_sim.py as a child process; its port is read from the "READY <port>" line.
class SimProcess {
public:
    SimProcess() {
        const char* src = std::getenv("CORVANITE_SOURCE_DIR");
        if (!src) return;
        const std::string script = std::string(src) + "/tests/sim/binance/run_sim.py";
        if (!std::filesystem::exists(script) || !std::filesystem::exists("/usr/bin/python3")) return;
        int fds[2];
        if (pipe(fds) != 0) return;
        const std::string hmac = std::string("--hmac=") + std::string(kDocApiKey) + ":" + std::string(kDocSecret);
        const std::string ed = std::string("--ed25519=ed-api-key:") + kRfcPublicHex;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            execl("/usr/bin/python3", "python3", script.c_str(), "--port", "0", "--seed", "4", hmac.c_str(),
                  ed.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string line;
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
        close(fds[0]);
        if (line.rfind("READY ", 0) == 0) port_ = std::stoi(line.substr(6));
    }
    ~SimProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

class BinanceAgainstSimulator : public ::testing::Test {
public:
    static void SetUpTestSuite() { sim_ = new SimProcess(); }
    static void TearDownTestSuite() {
        delete sim_;
        sim_ = nullptr;
    }

    void SetUp() override {
        if (sim_->port() == 0) GTEST_SKIP() << "simulator not available (python3 or the source tree missing)";
        const std::string base = "http://127.0.0.1:" + std::to_string(sim_->port());
        ASSERT_TRUE(endpoints::set_override("binance.futures.rest", base).has_value());
        ASSERT_TRUE(endpoints::set_override("binance.spot.rest", base).has_value());
    }
    void TearDown() override { endpoints::reset(); }

    template <class T>
    T must(ApiResult<T> r) {
        EXPECT_TRUE(r.has_value()) << (r ? std::string() : primitives::debug_text(r.error()));
        return r ? std::move(*r) : T{};
    }

    boost::asio::io_context ctx;
    static SimProcess* sim_;
};

SimProcess* BinanceAgainstSimulator::sim_ = nullptr;

TEST_F(BinanceAgainstSimulator, FuturesWarmUpAndQueriesReadSoundRecords) {
    auto client = BinanceFuturesClient::create(ctx.get_executor(), hmac_credential());
    const Symbol btc{"btc", "usdt"}, eth{"eth", "usdt"};

    auto info = must(run(ctx, futures::get_exchange_info(client)));
    ASSERT_TRUE(info.contains(btc) && info.contains(eth));
    EXPECT_DOUBLE_EQ(info[btc].tick_size, 0.1);
    EXPECT_DOUBLE_EQ(info[btc].lot_size, 0.001);
    EXPECT_DOUBLE_EQ(info[btc].min_notional, 100);

    auto tickers = must(run(ctx, futures::get_book_ticker(client)));
    ASSERT_TRUE(tickers.contains(btc));
    EXPECT_LT(tickers[btc].bid, tickers[btc].ask);
    EXPECT_GT(tickers[btc].ts_ms, 0);

    auto balances = must(run(ctx, futures::get_balance(client)));
    EXPECT_DOUBLE_EQ(balances[primitives::Asset("usdt")].amount, 100000);
    EXPECT_TRUE(must(run(ctx, futures::get_position_risk(client))).empty());
    EXPECT_DOUBLE_EQ(must(run(ctx, futures::get_account(client))).balances[primitives::Asset("usdt")].amount, 100000);
    EXPECT_TRUE(must(run(ctx, futures::get_open_orders(client))).empty());
    auto fee = must(run(ctx, futures::get_commission_rate(client)));
    EXPECT_DOUBLE_EQ(fee.maker, 0.0002);
    EXPECT_DOUBLE_EQ(fee.taker, 0.0005);
    EXPECT_TRUE(must(run(ctx, futures::get_funding_income(client, 0, 4102444800000))).empty());
    EXPECT_FALSE(must(run(ctx, futures::create_listen_key(client))).empty());
    EXPECT_TRUE(run(ctx, futures::keepalive_listen_key(client)).has_value());
    EXPECT_FALSE(must(run(ctx, futures::get_position_side_dual(client))));

    const auto now = utils::now_ms();
    auto bars = must(run(ctx, futures::get_continuous_klines(client, btc, primitives::InstrumentKind::Perpetual,
                                                             now - 30 * 60000, now, 30)));
    ASSERT_GE(bars.size(), 28u);
    EXPECT_EQ(bars[0].close_ts_ms - bars[0].open_ts_ms, 60000);
    EXPECT_LE(bars[0].low, bars[0].high);
}

TEST_F(BinanceAgainstSimulator, SpotAccountAndBtcQuotedPairWithEitherKeyKind) {
    for (auto credential : {hmac_credential(), ed25519_credential()}) {
        SCOPED_TRACE(credential.api_key);
        auto client = BinanceSpotClient::create(ctx.get_executor(), credential);
        const Symbol ethbtc{"eth", "btc"}, btc{"btc", "usdt"};

        auto info = must(run(ctx, spot::get_exchange_info(client)));
        ASSERT_TRUE(info.contains(ethbtc));
        EXPECT_DOUBLE_EQ(info[ethbtc].tick_size, 0.00001);
        EXPECT_DOUBLE_EQ(info[ethbtc].min_notional, 0.0001);
        auto tickers = must(run(ctx, spot::get_book_ticker(client)));
        ASSERT_TRUE(tickers.contains(ethbtc));
        EXPECT_LT(tickers[ethbtc].bid, tickers[ethbtc].ask);

        auto account = must(run(ctx, spot::get_account_balances(client, {btc, ethbtc})));
        EXPECT_DOUBLE_EQ(account.balances[primitives::Asset("btc")].amount, 2);
        EXPECT_DOUBLE_EQ(account.positions[ethbtc].size, 20);
        EXPECT_TRUE(run(ctx, spot::check_can_trade(client)).has_value());
        EXPECT_TRUE(must(run(ctx, spot::get_open_orders(client))).empty());
    }
}

}  // namespace
}  // namespace corvanite::binance
