// The user-data stream manager over the test venue: spawn, restart and drop.
#include <gtest/gtest.h>

#include "exchange_lib/runtime/oneshot.hpp"
#include "executor/user_stream_manager/user_stream_manager.hpp"
#include "tests/framework/stream_fixture.hpp"
#include "tests/support/ws_server.hpp"

namespace corvanite::framework_test::manager_user_test {
namespace {

using user_stream_manager::ScriptedKind;
using user_stream_manager::UserStreamManager;

asio::awaitable<void> park(runtime::OneshotReceiver<int> rx) { (void)co_await rx.async_recv(); }

struct UserManagerTest : ::testing::Test {
    Pool pool;
    std::pair<events::EventSender, events::EventReceiver> channel = events::event_channel();
    std::vector<runtime::TaskHandle> spawned;
    std::vector<std::shared_ptr<runtime::OneshotSender<int>>> enders;

    // Tasks still waiting on a channel when the runtime goes away are never freed.
    void TearDown() override {
        for (const auto& t : spawned) t.abort();
        eventually([&] {
            for (const auto& t : spawned)
                if (!t.is_finished()) return false;
            return true;
        });
    }

    ScriptedKind parking_kind() {
        return ScriptedKind{[this](const user_stream_manager::Executor& ex, const events::EventSender&) {
            auto [tx, rx] = runtime::oneshot<int>();
            enders.push_back(std::make_shared<runtime::OneshotSender<int>>(std::move(tx)));
            spawned.push_back(runtime::spawn(ex, park(std::move(rx))));
            return spawned.back();
        }};
    }
};

TEST_F(UserManagerTest, RestartAfterTheTaskEndedLeavesOneNewRunningTask) {
    auto m = UserStreamManager::new_scripted(parking_kind(), channel.first, pool.ex());
    ASSERT_EQ(spawned.size(), 1u);
    EXPECT_FALSE(m.task_finished());

    enders[0]->send(1);
    ASSERT_TRUE(eventually([&] { return m.task_finished(); }));
    m.restart();
    ASSERT_EQ(spawned.size(), 2u);
    EXPECT_FALSE(m.task_finished());
    EXPECT_FALSE(spawned[1].abort_requested());
    EXPECT_FALSE(spawned[0].abort_requested()) << "it had ended on its own";
}

TEST_F(UserManagerTest, TwoRestartsInARowLeaveOneRunningTask) {
    auto m = UserStreamManager::new_scripted(parking_kind(), channel.first, pool.ex());
    m.restart();
    m.restart();
    ASSERT_EQ(spawned.size(), 3u);
    EXPECT_TRUE(eventually([&] { return spawned[0].is_finished() && spawned[1].is_finished(); }));
    EXPECT_TRUE(spawned[0].abort_requested());
    EXPECT_TRUE(spawned[1].abort_requested());
    quiet_for(20ms);
    EXPECT_FALSE(spawned[2].is_finished());
    EXPECT_FALSE(m.task_finished());
}

TEST_F(UserManagerTest, DroppingTheManagerAbortsItsTaskAndMovingDoesNot) {
    {
        auto m = UserStreamManager::new_scripted(parking_kind(), channel.first, pool.ex());
        UserStreamManager moved = std::move(m);
        quiet_for(20ms);
        EXPECT_FALSE(spawned[0].is_finished());
        EXPECT_TRUE(moved.holds<ScriptedKind>());
    }
    EXPECT_TRUE(eventually([&] { return spawned[0].is_finished(); }));
    EXPECT_TRUE(spawned[0].abort_requested());
}

// A real stream: the restart drops the old connection and builds an identical new stream.
TEST_F(UserManagerTest, RestartReplacesTheConnectionWithAnIdenticalStream) {
    test_support::WsServer server;
    auto probe = std::make_shared<Probe>();
    Script script{server.url()};
    script.subscribe_text = R"({"op":"login","key":"k"})";
    int builds = 0;
    ScriptedKind kind{[&](const user_stream_manager::Executor& ex, const events::EventSender& tx) {
        ++builds;
        spawned.push_back(ws_stream::spawn_stream(ex, ScriptedStream(script, probe, tx)));
        return spawned.back();
    }};
    auto m = UserStreamManager::new_scripted(kind, channel.first, pool.ex());
    ASSERT_TRUE(server.wait_for_messages(0, 1));

    m.restart();
    ASSERT_TRUE(server.wait_for_connections(2));
    ASSERT_TRUE(server.wait_for_messages(1, 1));
    EXPECT_TRUE(server.wait_for_closed(0));
    EXPECT_EQ(server.texts(0), server.texts(1));
    EXPECT_EQ(builds, 2);
    EXPECT_EQ(server.open_count(), 1u);

    // Frames of the new connection reach the executor.
    server.send_text(1, "order update");
    ASSERT_TRUE(eventually([&] { return probe->saw("order update"); }));
    EXPECT_TRUE(eventually([&] { return channel.second.try_recv().has_value(); }));
}

}  // namespace
}  // namespace corvanite::framework_test::manager_user_test
