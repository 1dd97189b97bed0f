#include "exchange_lib/runtime/block_on.hpp"

#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "exchange_lib/runtime/timer.hpp"
#include "tests/runtime/support.hpp"

namespace corvanite::runtime {
namespace {

using namespace std::chrono_literals;
using testing::Pool;

asio::awaitable<std::string> greet(std::string name) {
    co_await sleep_for(1ms);
    co_return "hello " + name;
}

asio::awaitable<int> fail() {
    co_await sleep_for(0ms);
    throw std::out_of_range("no such thing");
}

TEST(BlockOn, ReturnsTheValueAndPropagatesTheException) {
    Pool pool(2);
    EXPECT_EQ(block_on(pool.ctx(), greet("world")), "hello world");
    EXPECT_EQ(block_on(pool.ex(), greet("again")), "hello again");
    EXPECT_THROW(block_on(pool.ctx(), fail()), std::out_of_range);
    block_on(pool.ex(), []() -> asio::awaitable<void> { co_return; }());
}

// A result with no default state and no copy reaches the caller whole.
struct Ticket {
    explicit Ticket(int n) : n(std::make_unique<int>(n)) {}
    std::unique_ptr<int> n;
};

asio::awaitable<Ticket> issue(int n) {
    co_await sleep_for(0ms);
    co_return Ticket(n);
}

TEST(BlockOn, HandsOverAMoveOnlyResult) {
    Pool pool(2);
    const Ticket t = block_on(pool.ex(), issue(42));
    ASSERT_TRUE(t.n);
    EXPECT_EQ(*t.n, 42);
}

TEST(BlockOn, RefusesToWaitOnItsOwnThread) {
    Pool pool(1);
    auto outcome = block_on(pool.ex(), [](asio::io_context& ctx) -> asio::awaitable<std::string> {
        try {
            block_on(ctx, greet("self"));
            co_return "waited";
        } catch (const std::logic_error&) {
            co_return "refused";
        }
    }(pool.ctx()));
    EXPECT_EQ(outcome, "refused");
}

}  // namespace
}  // namespace corvanite::runtime
