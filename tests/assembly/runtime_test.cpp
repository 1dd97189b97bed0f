// The executor's runtime hands its work to the loop's thread while the executor has work.
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "exchange_lib/net/http_client.hpp"
#include "exchange_lib/runtime/task.hpp"
#include "exchange_lib/runtime/warm.hpp"
#include "executor/ticket_executor/init.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/quiet.hpp"

namespace corvanite::ticket_executor::init {
namespace {

using namespace std::chrono_literals;

struct Seen {
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::atomic<int> count{0};
    void note() {
        std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
        ++count;
    }
};

// Polls (which nudges the threads aside) until every thread stands aside; false after 5 s.
bool poll_until_aside(ExecutorRuntime& rt) {
    const auto give_up = std::chrono::steady_clock::now() + 5s;
    while (rt.threads_aside() < rt.thread_count()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        rt.poll_one();
    }
    return true;
}

TEST(ExecutorRuntime, WhileHotOnlyTheCallerRunsItsWorkThenItsThreadsTakeOver) {
    ExecutorRuntime rt(2);
    rt.hot()->set(true);
    ASSERT_TRUE(poll_until_aside(rt));

    Seen seen;
    for (int i = 0; i < 20; ++i) boost::asio::post(rt.ex(), [&] { seen.note(); });
    test_support::quiet_for(20ms);
    EXPECT_EQ(seen.count.load(), 0);  // nobody else runs it
    while (rt.poll_one()) {
    }
    EXPECT_EQ(seen.count.load(), 20);
    EXPECT_EQ(seen.threads, std::set<std::thread::id>{std::this_thread::get_id()});

    rt.hot()->set(false);
    boost::asio::post(rt.ex(), [&] { seen.note(); });
    const auto give_up = std::chrono::steady_clock::now() + 5s;
    while (seen.count.load() < 21 && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(seen.count.load(), 21);
    EXPECT_EQ(seen.threads.size(), 2u);  // the last one ran on a runtime thread
    while (rt.threads_aside() != 0 && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(rt.threads_aside(), 0u);
}

// A runtime whose threads stand aside still stops: its destructor must not wait forever.
TEST(ExecutorRuntime, StopsWhileItsThreadsStandAside) {
    auto rt = std::make_unique<ExecutorRuntime>(2);
    rt->hot()->set(true);
    ASSERT_TRUE(poll_until_aside(*rt));
    rt.reset();
}

// Warm-ups share their owners' state without a lock: they run only while the caller alone
// runs the runtime, never while the flag is down or a thread has not yet stood aside.
TEST(ExecutorRuntime, WarmUpsRunOnlyWhileTheCallerAloneRunsTheRuntime) {
    ExecutorRuntime rt(2);
    int ran = 0;
    runtime::warm::Registration reg(runtime::warm::Warmers::of(rt.ex()), [&] { ++ran; });
    EXPECT_FALSE(rt.warm());
    rt.hot()->set(true);
    EXPECT_FALSE(rt.warm());  // both threads still wait in the reactor
    ASSERT_TRUE(poll_until_aside(rt));
    EXPECT_TRUE(rt.warm());
    EXPECT_EQ(ran, 1);
    rt.hot()->set(false);
    EXPECT_FALSE(rt.warm());
    EXPECT_EQ(ran, 1);
}

struct Sent {
    std::atomic<bool> done{false};
    std::atomic<int> status{0};
    std::thread::id on;
};

boost::asio::awaitable<void> send_one(net::HttpClient client, std::string url, Sent& sent) {
    net::HttpRequest request;
    request.url = std::move(url);
    auto answer = co_await client.send(std::move(request));
    sent.on = std::this_thread::get_id();
    sent.status = answer ? answer->status : -1;
    sent.done = true;
}

bool wait_done(const Sent& sent) {
    const auto give_up = std::chrono::steady_clock::now() + 5s;
    while (!sent.done.load() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(1ms);
    return sent.done.load();
}

// While hot, the loop's thread runs the runtime's work itself; a poll (an account snapshot,
// open orders) must not be part of it, even through a client the order path also uses.
TEST(ExecutorRuntime, PollsRunBesideTheLoopEvenWhileItIsHot) {
    test_support::HttpServer venue;
    venue.set_default(test_support::HttpResponse::json(200, "{}"));
    ExecutorRuntime rt(2);
    net::HttpClient client(rt.ex());
    rt.hot()->set(true);
    ASSERT_TRUE(poll_until_aside(rt));

    Sent poll;
    runtime::spawn_poll(rt.ex(), send_one(client, venue.url() + "/account", poll));
    ASSERT_TRUE(wait_done(poll));  // nobody polled the runtime meanwhile
    EXPECT_EQ(poll.status.load(), 200);
    EXPECT_NE(poll.on, std::this_thread::get_id());

    Sent order;
    runtime::spawn(rt.ex(), send_one(client, venue.url() + "/order", order));
    const auto give_up = std::chrono::steady_clock::now() + 5s;
    while (!order.done.load() && std::chrono::steady_clock::now() < give_up) rt.poll_one();
    ASSERT_TRUE(order.done.load());
    EXPECT_EQ(order.status.load(), 200);
    EXPECT_EQ(order.on, std::this_thread::get_id());
    rt.hot()->set(false);
}

// Requests of one client still under way on both of the runtime's loops when it stops: each
// loop's engine and the tasks holding the client go without touching a loop already gone.
TEST(ExecutorRuntime, StopsWithOneClientsRequestsUnderWayOnBothLoops) {
    test_support::HttpServer venue;
    auto slow = test_support::HttpResponse::json(200, "{}");
    slow.delay = 300ms;
    venue.set_default(slow);
    auto rt = std::make_unique<ExecutorRuntime>(2);
    Sent poll, order;
    {
        net::HttpClient client(rt->ex());
        runtime::spawn_poll(rt->ex(), send_one(client, venue.url() + "/account", poll));
        runtime::spawn(rt->ex(), send_one(client, venue.url() + "/order", order));
    }
    ASSERT_TRUE(venue.wait_for_requests(2));
    rt.reset();
}

}  // namespace
}  // namespace corvanite::ticket_executor::init
