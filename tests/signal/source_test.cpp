// Signal sources with real UDP datagrams on loopback and the real MongoDB driver talking to
// a loopback peer.
#include "executor/signal_manager/source.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "exchange_lib/log/log.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "executor/signal_manager/registry_db.hpp"
#include "executor/signal_manager/signal_manager.hpp"
#include "tests/signal/fake_mongo.hpp"
#include "tests/support/io_threads.hpp"
#include "tests/support/temp_env.hpp"

namespace corvanite::signal_manager::source_test {
namespace {

using namespace std::chrono_literals;
using test_support::eventually;
using testing::FakeMongo;

const Symbol kBtc{"btc", "usdt"};

std::string datagram(std::int64_t ts, std::string_view symbol = "BTCUSDT", std::string_view y = "0.5") {
    std::string out = R"({"pod_name":"alpha-pod","event_ts_ns":)";
    out += std::to_string(ts);
    out += R"(,"signal":{"local_ts_ns":1,"exchange":"binance","symbol":")";
    out += symbol;
    out += R"(","mid_price":100.5,"y_pred":)";
    out += y;
    out += R"(,"smoothed_y_pred":null,"smoothed_y_pred_by_price":null,"int_vol_calculater_volatility":0.1,)"
           R"("composite_volatility":0.1,"reference_volatility":0.1,"adverse_bp":0.0,"metadata_output":)"
           R"([1,2,3,4,5,6,7,8,9,10]}})";
    return out;
}

const boost::json::object& update_of(const boost::json::object& record) {
    return record.at("command").at("updates").at(0).as_object();
}
bool is_upsert(const boost::json::object& record) {
    const auto* u = update_of(record).if_contains("upsert");
    return u != nullptr && u->is_bool() && u->as_bool();
}

class SourceTest : public ::testing::Test {
protected:
    test_support::TempDir dir{"signal-source"};
    log::Capture capture;

    std::shared_ptr<RegistryDatabase> connect(const std::string& uri) {
        auto db = RegistryDatabase::connect(RegistrySettings{uri, "signals"});
        EXPECT_TRUE(db) << (db ? "" : db.error());
        return db ? *db : nullptr;
    }
    static SignalSourceConfig config(std::string client, std::string ip = "127.0.0.1") {
        SignalSourceConfig c;
        c.pod = "alpha-pod";
        c.client_pod_name = std::move(client);
        c.symbols = {kBtc};
        c.bind_ip = boost::asio::ip::make_address(ip);
        return c;
    }
    // Registrations recorded for a client, each an upsert.
    static std::vector<boost::json::object> registrations(const FakeMongo& mongo, std::string_view client) {
        std::vector<boost::json::object> out;
        for (const auto& r : mongo.updates())
            if (is_upsert(r) && update_of(r).at("q").at("client_pod_name").as_string() == client) out.push_back(r);
        return out;
    }
    std::size_t count(std::string_view message) const {
        std::size_t n = 0;
        for (const auto& e : capture.events())
            if (e.message.rfind(message, 0) == 0) ++n;
        return n;
    }
};

TEST_F(SourceTest, RegistersAndForwardsDatagramsInEventTimeOrder) {
    FakeMongo mongo(dir / "records.jsonl");
    test_support::IoThreads io(2);
    auto [tx, rx] = events::event_channel();
    SignalManager manager(io.ex(), connect(mongo.uri()), primitives::Exchange::BinanceFutures, 60000);
    manager.start_source(config("exec-1"), tx);
    SignalSourceConfig quiet = config("exec-any", "0.0.0.0");
    quiet.symbols.clear();
    manager.start_source(quiet, tx);

    ASSERT_TRUE(eventually(
        [&] { return registrations(mongo, "exec-1").size() == 1 && registrations(mongo, "exec-any").size() == 1; }));
    // The registration document: filter, $set in its order, $setOnInsert, upsert.
    const auto reg = registrations(mongo, "exec-1")[0];
    EXPECT_EQ(reg.at("db"), "signals");
    EXPECT_EQ(reg.at("command").at("update"), "alpha-pod");
    const auto& u = update_of(reg);
    EXPECT_EQ(u.at("q"), (boost::json::object{{"client_pod_name", "exec-1"}}));
    const auto& set = u.at("u").at("$set").as_object();
    std::vector<std::string> keys;
    for (const auto& kv : set) keys.emplace_back(kv.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"ip_address", "port", "registration_ts", "last_keepalive_ts"}));
    EXPECT_EQ(set.at("ip_address"), "127.0.0.1");
    EXPECT_EQ(set.at("registration_ts"), set.at("last_keepalive_ts"));
    EXPECT_EQ(u.at("u").at("$setOnInsert").at("created_ts"), set.at("registration_ts"));
    const auto port = static_cast<unsigned short>(set.at("port").to_number<int>());
    // A source on the unspecified address publishes an address a producer can send to.
    const auto any_ip = update_of(registrations(mongo, "exec-any")[0]).at("u").at("$set").at("ip_address");
    EXPECT_NE(any_ip, "0.0.0.0");

    // The first keepalive follows at once, without upsert.
    ASSERT_TRUE(eventually(
        [&] {
            for (const auto& r : mongo.updates())
                if (!is_upsert(r) && update_of(r).at("u").at("$set").as_object().size() == 1) return true;
            return false;
        }));

    boost::asio::io_context send_io;
    boost::asio::ip::udp::socket out(send_io, boost::asio::ip::udp::v4());
    const boost::asio::ip::udp::endpoint to(boost::asio::ip::make_address("127.0.0.1"), port);
    auto send = [&](const std::string& d) { out.send_to(boost::asio::buffer(d), to); };

    send(datagram(100));
    auto first = test_support::recv_within(rx);
    ASSERT_TRUE(first);
    auto* s = std::get_if<events::ev::Signal>(&*first);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->signal.source, "alpha-pod");
    EXPECT_EQ(s->signal.symbol, kBtc);
    EXPECT_EQ(s->signal.event_ts_ns, 100);
    EXPECT_EQ(s->signal.y_pred, 0.5);
    EXPECT_EQ(s->signal.metadata.meta_trade_volume_per_min, 10.0);

    send(datagram(50));                                   // older: dropped silently
    send(datagram(200, "ETHUSDT"));                       // not a listed symbol, but raises the guard
    send(datagram(150));                                  // older than 200 now
    send(datagram(300, "NOPE"));                          // unknown symbol
    send("{not json");                                    // unreadable
    send(std::string(9000, ' ') + datagram(400));         // cut to 8192 bytes
    send(datagram(utils::now_ns() + 120'000'000'000LL));  // two minutes ahead
    send(datagram(300));                                  // passes: the guard stands at 300
    send(datagram(300, "BTCUSDT", "null"));               // equal time passes too
    auto second = test_support::recv_within(rx);
    auto third = test_support::recv_within(rx);
    ASSERT_TRUE(second && third);
    EXPECT_EQ(std::get<events::ev::Signal>(*second).signal.event_ts_ns, 300);
    EXPECT_TRUE(std::isnan(std::get<events::ev::Signal>(*third).signal.y_pred));
    EXPECT_TRUE(test_support::stays_empty(rx, 100ms));
    EXPECT_EQ(count("failed to parse signal symbol"), 1u);
    EXPECT_EQ(count("failed to parse UDP signal: "), 2u);
    EXPECT_EQ(count("signal event time too far in the future, dropped"), 1u);

    // The quiet source passes nothing on.
    const auto any_port = update_of(registrations(mongo, "exec-any")[0]).at("u").at("$set").at("port").to_number<int>();
    out.send_to(boost::asio::buffer(datagram(500)),
                boost::asio::ip::udp::endpoint(boost::asio::ip::make_address("127.0.0.1"),
                                               static_cast<unsigned short>(any_port)));
    EXPECT_TRUE(test_support::stays_empty(rx, 200ms));
    EXPECT_FALSE(manager.any_source_dead());
    manager.abort_sources();
    EXPECT_TRUE(eventually([&] { return manager.any_source_dead(); }));
}

TEST_F(SourceTest, KeepaliveRegistersAgainAfterTheRegistryRestarts) {
    FakeMongo mongo(dir / "records.jsonl");
    runtime::TestClock clock;
    test_support::IoThreads io(2);
    auto [tx, rx] = events::event_channel();
    SignalManager manager(io.ex(), connect(mongo.uri(1500)), primitives::Exchange::BinanceFutures, 60000);
    manager.start_source(config("exec-1"), tx);
    auto keepalives = [&] {
        std::size_t n = 0;
        for (const auto& r : mongo.updates()) n += is_upsert(r) ? 0 : 1;
        return n;
    };
    ASSERT_TRUE(eventually([&] { return registrations(mongo, "exec-1").size() == 1 && keepalives() == 1; }));

    // The peer dies: the keepalive fails and the source goes on.
    mongo.kill();
    clock.advance(30s);
    ASSERT_TRUE(eventually([&] { return count("keepalive update failed: ") == 1; }));

    // It comes back without its data: the keepalive matches nothing and registers again.
    mongo.start();
    clock.advance(30s);
    ASSERT_TRUE(eventually([&] { return registrations(mongo, "exec-1").size() == 2; }));
    EXPECT_EQ(count("keepalive matched no registration, registering again"), 1u);
    const auto again = update_of(registrations(mongo, "exec-1")[1]);
    EXPECT_TRUE(again.at("u").as_object().contains("$setOnInsert"));
    EXPECT_FALSE(manager.any_source_dead());
    manager.abort_sources();
    EXPECT_TRUE(eventually([&] { return manager.any_source_dead(); }));
}

TEST_F(SourceTest, UnreachableRegistryEndsTheTaskAfterThreeAttemptsAndIsRespawned) {
    // Nothing listens on port 1.
    const std::string uri = "mongodb://127.0.0.1:1/?serverSelectionTimeoutMS=100&connectTimeoutMS=100";
    runtime::TestClock clock;
    test_support::IoThreads io(1);
    auto [tx, rx] = events::event_channel();
    SignalManager manager(io.ex(), connect(uri), primitives::Exchange::BinanceFutures, 60000);
    manager.start_source(config("exec-1"), tx);

    auto ended = [&] { return capture.count("MongoDB registration failed after retries") == 1; };
    for (int attempt = 1; attempt <= 3; ++attempt) {
        ASSERT_TRUE(eventually([&] { return count("MongoDB registration failed: ") == std::size_t(attempt); }));
        auto warns = capture.events();
        const auto& last = *std::find_if(warns.rbegin(), warns.rend(), [](const log::Captured& e) {
            return e.message.rfind("MongoDB registration failed: ", 0) == 0;
        });
        const int delay_s = 1 << (attempt - 1);
        EXPECT_EQ(last.field("attempt"), std::to_string(attempt));
        EXPECT_NE(last.message.find(", retrying in " + std::to_string(delay_s) + "s"), std::string::npos)
            << last.message;
        EXPECT_FALSE(manager.any_source_dead());
        // Time moves in small steps until the next attempt (or the end) shows: it takes the delay.
        auto waited = 0ms;
        while (count("MongoDB registration failed: ") == std::size_t(attempt) && !ended() && waited < 20s) {
            clock.advance(100ms);
            waited += 100ms;
            std::this_thread::sleep_for(2ms);
            if (waited >= std::chrono::seconds(delay_s))
                eventually([&] { return count("MongoDB registration failed: ") > std::size_t(attempt) || ended(); },
                           300ms);
        }
        EXPECT_GE(waited, std::chrono::seconds(delay_s));
    }
    ASSERT_TRUE(eventually([&] { return manager.any_source_dead(); }));
    EXPECT_EQ(capture.count("MongoDB registration failed after retries", log::Level::Error), 1u);

    manager.respawn_dead_sources();
    EXPECT_EQ(capture.count("signal source dead, respawning", log::Level::Warn), 1u);
    EXPECT_FALSE(manager.any_source_dead());
    ASSERT_TRUE(eventually([&] { return capture.count("signal source UDP socket bound") == 2; }));
    manager.abort_sources();
    EXPECT_TRUE(eventually([&] { return manager.any_source_dead(); }));
}

TEST_F(SourceTest, AnAddressThatCannotBeBoundEndsTheTask) {
    test_support::IoThreads io(1);
    auto [tx, rx] = events::event_channel();
    SignalManager manager(io.ex(), connect("mongodb://127.0.0.1:1/"), primitives::Exchange::BinanceFutures, 60000);
    manager.start_source(config("exec-1", "192.0.2.1"), tx);  // not an address of this host
    ASSERT_TRUE(eventually([&] { return manager.any_source_dead(); }));
    auto failed = capture.events();
    ASSERT_EQ(count("failed to bind UDP socket: "), 1u);
    for (const auto& e : failed)
        if (e.message.rfind("failed to bind UDP socket: ", 0) == 0) {
            EXPECT_EQ(e.level, log::Level::Error);
            EXPECT_EQ(e.field("bind_addr"), "192.0.2.1:0");
            EXPECT_EQ(e.field("pod"), "alpha-pod");
        }
}

TEST(PublishedAddress, NeverTheUnspecifiedAddress) {
    using boost::asio::ip::make_address;
    EXPECT_EQ(source::published_address(make_address("127.0.0.1")), make_address("127.0.0.1"));
    EXPECT_EQ(source::published_address(make_address("::1")), make_address("::1"));
    EXPECT_FALSE(source::published_address(make_address("0.0.0.0")).is_unspecified());
    EXPECT_TRUE(source::published_address(make_address("0.0.0.0")).is_v4());
    EXPECT_FALSE(source::published_address(make_address("::")).is_unspecified());
}

TEST(RegistrySettings, ComeFromTheEnvironmentAndHideThePassword) {
    {
        test_support::ScopedEnv uri(kRegistryUriVar, std::nullopt);
        test_support::ScopedEnv db(kRegistryDatabaseVar, "signals");
        auto s = RegistrySettings::from_env();
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error(), "CORVANITE_SIGNAL_MONGODB_URI is not set");
    }
    test_support::ScopedEnv uri(kRegistryUriVar, "mongodb://reg:s3cr%40t@127.0.0.1:1/?authSource=admin");
    test_support::ScopedEnv db(kRegistryDatabaseVar, "signals");
    auto s = RegistrySettings::from_env();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->database, "signals");

    EXPECT_EQ(redact_uri(s->uri), "mongodb://reg:***@127.0.0.1:1/?authSource=admin");
    EXPECT_EQ(redact_uri("no address here"), "no address here");
    EXPECT_EQ(redact_uri("mongodb://a:b@h1,h2/x and mongodb://h3/"), "mongodb://a:***@h1,h2/x and mongodb://h3/");

    log::Capture capture;
    auto ok = RegistryDatabase::connect(*s);
    ASSERT_TRUE(ok);
    auto bad = RegistryDatabase::connect(RegistrySettings{"mongodb://reg:s3cr%40t@/?x", "signals"});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().find("s3cr"), std::string::npos) << bad.error();
    for (const auto& e : capture.events()) {
        EXPECT_EQ(e.message.find("s3cr"), std::string::npos) << e.message;
        for (const auto& [k, v] : e.fields) EXPECT_EQ(v.find("s3cr"), std::string::npos) << k << "=" << v;
    }
}

}  // namespace
}  // namespace corvanite::signal_manager::source_test
