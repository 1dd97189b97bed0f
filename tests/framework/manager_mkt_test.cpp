// The market-data stream manager over the test venue: chunking, liveness, refresh,
// shutdown and drop.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>

#include "exchange_lib/log/log.hpp"
#include "exchange_lib/runtime/oneshot.hpp"
#include "executor/mkt_stream_manager/mkt_stream_manager.hpp"
#include "tests/framework/stream_fixture.hpp"
#include "tests/support/ws_server.hpp"

namespace corvanite::framework_test::manager_mkt_test {
namespace {

using mkt_stream_manager::Family;
using mkt_stream_manager::MktStreamManager;
using primitives::Instrument;

std::vector<Instrument> instruments(std::size_t n, std::string_view quote = "usdt") {
    std::vector<Instrument> out;
    for (std::size_t i = 0; i < n; ++i) {
        std::string base = "c";
        base.append(std::to_string(i));
        out.push_back(Instrument{{primitives::Asset(std::move(base)), primitives::Asset(quote)}, {}});
    }
    return out;
}

asio::awaitable<void> park(runtime::OneshotReceiver<int> rx) { (void)co_await rx.async_recv(); }

// Records every spawned connection task; each parks until the test ends it.
struct Spawned {
    struct Task {
        Family family;
        std::vector<Instrument> chunk;
        runtime::TaskHandle handle;
        std::shared_ptr<runtime::OneshotSender<int>> end;
    };
    std::vector<Task> tasks;

    mkt_stream_manager::scripted::SpawnChunk spawner() {
        return [this](const mkt_stream_manager::Executor& ex, const events::EventSender&, Family family,
                      std::vector<Instrument> chunk) {
            auto [tx, rx] = runtime::oneshot<int>();
            auto handle = runtime::spawn(ex, park(std::move(rx)));
            tasks.push_back({family, std::move(chunk), handle, std::make_shared<runtime::OneshotSender<int>>(std::move(tx))});
            return handle;
        };
    }
    std::vector<std::size_t> sizes(Family f, std::size_t from = 0) const {
        std::vector<std::size_t> out;
        for (std::size_t i = from; i < tasks.size(); ++i)
            if (tasks[i].family == f) out.push_back(tasks[i].chunk.size());
        return out;
    }
    std::vector<Instrument> covered(Family f, std::size_t from = 0) const {
        std::vector<Instrument> out;
        for (std::size_t i = from; i < tasks.size(); ++i)
            if (tasks[i].family == f) out.insert(out.end(), tasks[i].chunk.begin(), tasks[i].chunk.end());
        return out;
    }
};

struct ManagerTest : ::testing::Test {
    Pool pool;
    std::pair<events::EventSender, events::EventReceiver> channel = events::event_channel();
    Spawned spawned;
    log::Capture logs;

    MktStreamManager make(const std::vector<Instrument>& lite, std::vector<Instrument> full) {
        return MktStreamManager::new_scripted(pool.ex(), channel.first, 50, false, lite, std::move(full),
                                              spawned.spawner());
    }
    // Tasks still waiting on a channel when the runtime goes away are never freed.
    void TearDown() override {
        for (const auto& t : spawned.tasks) t.handle.abort();
        all_finished(0, spawned.tasks.size());
    }
    bool all_finished(std::size_t from, std::size_t to) {
        return eventually([&] {
            for (std::size_t i = from; i < to; ++i)
                if (!spawned.tasks[i].handle.is_finished()) return false;
            return true;
        });
    }
};

TEST_F(ManagerTest, SplitsEachListIntoChunksOfTheBatchSizeInListOrder) {
    const auto lite = instruments(120);
    auto m = make(lite, {});
    EXPECT_EQ(spawned.sizes(Family::Lite), (std::vector<std::size_t>{50, 50, 20}));
    EXPECT_TRUE(spawned.sizes(Family::Full).empty());
    EXPECT_EQ(spawned.covered(Family::Lite), lite);
    EXPECT_EQ(m.core().lite_tasks.size(), 3u);
    EXPECT_TRUE(m.core().full_tasks.empty());
    EXPECT_EQ(m.core().lite_instruments, lite);

    const auto line = logs.find("spawned scripted market streams");
    ASSERT_EQ(line.size(), 1u);
    EXPECT_EQ(line[0].target, "executor::mkt_stream_manager::scripted");
    EXPECT_EQ(line[0].field("lite_connections"), "3");
    EXPECT_EQ(line[0].field("full_connections"), "0");
    EXPECT_EQ(line[0].field("batch_size"), "50");

    Spawned other;
    auto exact = MktStreamManager::new_scripted(pool.ex(), channel.first, 50, false, instruments(100),
                                                instruments(1, "usdc"), other.spawner());
    EXPECT_EQ(other.sizes(Family::Lite), (std::vector<std::size_t>{50, 50}));
    EXPECT_EQ(other.sizes(Family::Full), (std::vector<std::size_t>{1}));
}

TEST_F(ManagerTest, ManagerWithoutTasksCountsAsRunning) {
    auto m = make({}, {});
    EXPECT_TRUE(spawned.tasks.empty());
    EXPECT_TRUE(m.all_tasks_running());
}

TEST_F(ManagerTest, OneDeadTaskMakesTheRefreshReplaceEveryTask) {
    const auto full = instruments(60, "usdc");
    auto m = make(instruments(120), full);
    ASSERT_EQ(spawned.tasks.size(), 5u);
    EXPECT_TRUE(m.all_tasks_running());

    spawned.tasks[4].end->send(1);  // the last full connection dies
    ASSERT_TRUE(eventually([&] { return !m.all_tasks_running(); }));

    // What the executor does at its next check.
    const auto fresh = instruments(70, "eur");
    m.refresh(fresh);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_TRUE(spawned.tasks[i].handle.abort_requested()) << i;
    EXPECT_TRUE(all_finished(0, 5));

    EXPECT_EQ(spawned.sizes(Family::Lite, 5), (std::vector<std::size_t>{50, 20}));
    EXPECT_EQ(spawned.covered(Family::Lite, 5), fresh);
    EXPECT_EQ(spawned.covered(Family::Full, 5), full);
    ASSERT_EQ(m.core().lite_tasks.size(), 2u);
    ASSERT_EQ(m.core().full_tasks.size(), 2u);
    for (const auto& h : m.core().lite_tasks) EXPECT_FALSE(h.is_finished());
    EXPECT_TRUE(m.all_tasks_running());
    EXPECT_EQ(m.core().lite_instruments, fresh);

    const auto line = logs.find("refreshing scripted market streams", log::Level::Info);
    ASSERT_EQ(line.size(), 1u);
    EXPECT_EQ(line[0].field("old_count"), "120");
    EXPECT_EQ(line[0].field("new_count"), "70");
}

TEST_F(ManagerTest, ShutdownAbortsEveryTaskAndEmptiesTheLists) {
    auto m = make(instruments(60), instruments(10, "usdc"));
    m.shutdown();
    EXPECT_TRUE(m.core().lite_tasks.empty());
    EXPECT_TRUE(m.core().full_tasks.empty());
    EXPECT_TRUE(all_finished(0, spawned.tasks.size()));
    EXPECT_EQ(logs.count("shutting down scripted market streams", log::Level::Info), 1u);
    m.shutdown();  // a second shutdown has nothing left to abort
}

TEST_F(ManagerTest, DroppingAManagerAbortsItsTasksButMovingItDoesNot) {
    {
        auto m = make(instruments(75), instruments(5, "usdc"));
        MktStreamManager moved = std::move(m);
        MktStreamManager again = make({}, {});
        again = std::move(moved);
        quiet_for(20ms);
        for (const auto& t : spawned.tasks) EXPECT_FALSE(t.handle.is_finished());
        EXPECT_TRUE(again.all_tasks_running());
    }
    EXPECT_TRUE(all_finished(0, spawned.tasks.size()));
    for (const auto& t : spawned.tasks) EXPECT_TRUE(t.handle.abort_requested());
}

// The test venue's streams on their loops: one connection per chunk, each subscribing its
// own instruments; a refresh closes the old connections and opens new ones.
TEST_F(ManagerTest, EachChunkRunsItsOwnStreamConnection) {
    test_support::WsServer server;
    auto probe = std::make_shared<Probe>();
    std::vector<runtime::TaskHandle> handles;
    auto spawn = [&](const mkt_stream_manager::Executor& ex, const events::EventSender& tx, Family family,
                     std::vector<Instrument> chunk) {
        Script script{server.url()};
        std::string& sub = script.subscribe_text;
        sub = family == Family::Lite ? "lite:" : "full:";
        sub.append(chunk.front().symbol.base.text()).append("+").append(std::to_string(chunk.size()));
        handles.push_back(ws_stream::spawn_stream(ex, ScriptedStream(script, probe, tx)));
        return handles.back();
    };
    auto m = MktStreamManager::new_scripted(pool.ex(), channel.first, 50, false, instruments(120),
                                            instruments(3, "usdc"), spawn);
    ASSERT_TRUE(server.wait_for_connections(4));
    std::vector<std::string> subs;
    for (std::size_t c = 0; c < 4; ++c) {
        ASSERT_TRUE(server.wait_for_messages(c, 1));
        subs.push_back(server.texts(c).at(0));
    }
    std::sort(subs.begin(), subs.end());
    EXPECT_EQ(subs, (std::vector<std::string>{"full:c0+3", "lite:c0+50", "lite:c100+20", "lite:c50+50"}));

    m.refresh(instruments(10));
    ASSERT_TRUE(server.wait_for_connections(6));
    for (std::size_t c = 0; c < 4; ++c) EXPECT_TRUE(server.wait_for_closed(c)) << c;
    EXPECT_EQ(server.open_count(), 2u);
    EXPECT_EQ(probe->closes, 0) << "aborted loops do not call close";

    m.shutdown();
    EXPECT_TRUE(eventually([&] { return server.open_count() == 0; }));
    for (const auto& h : handles) EXPECT_TRUE(eventually([&] { return h.is_finished(); }));
}

}  // namespace
}  // namespace corvanite::framework_test::manager_mkt_test
