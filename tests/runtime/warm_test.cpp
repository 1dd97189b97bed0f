#include "exchange_lib/runtime/warm.hpp"

#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace corvanite::runtime::warm::warm_test {
namespace {

// Each context has its own registry; a warm-up runs until its registration goes, also when
// the registration was moved on.
TEST(Warmers, RunWhatIsRegisteredOnTheirOwnContextUntilItGoes) {
    boost::asio::io_context a, b;
    Warmers& wa = Warmers::of(a.get_executor());
    EXPECT_EQ(&wa, &Warmers::of(a.get_executor()));
    EXPECT_NE(&wa, &Warmers::of(b.get_executor()));

    std::vector<std::string> ran;
    Registration first(wa, [&] { ran.push_back("first"); });
    Registration second;
    {
        Registration moved(wa, [&] { ran.push_back("second"); });
        second = std::move(moved);
    }  // the moved-from registration removes nothing
    EXPECT_EQ(wa.run(), 2u);
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(Warmers::of(b.get_executor()).run(), 0u);

    first.reset();
    ran.clear();
    EXPECT_EQ(wa.run(), 1u);
    EXPECT_EQ(ran, (std::vector<std::string>{"second"}));
    second = Registration();
    EXPECT_EQ(wa.size(), 0u);
}

// The last frame of each connection is kept with readable room after it; a frame too long to
// keep, or of a connection out of range, leaves what was kept.
TEST(LastFrames, KeepTheLastFrameOfEachConnectionWithinBounds) {
    LastFrames last;
    EXPECT_TRUE(last.text(0).empty());
    last.keep(0, R"({"u":1})");
    last.keep(1, "candle");
    last.keep(0, R"({"u":22})");
    EXPECT_EQ(last.text(0), R"({"u":22})");
    EXPECT_EQ(last.text(1), "candle");

    const std::string_view room = last.readable(0);
    EXPECT_EQ(room.data(), last.text(0).data());
    EXPECT_GE(room.size(), last.text(0).size() + LastFrames::kPadding);

    const std::string big(LastFrames::kMaxKept + 1, 'x');
    last.keep(0, big);
    EXPECT_EQ(last.text(0), R"({"u":22})");
    const std::string largest(LastFrames::kMaxKept, 'y');
    last.keep(0, largest);
    EXPECT_EQ(last.text(0), largest);
    EXPECT_GE(last.readable(0).size(), largest.size() + LastFrames::kPadding);

    last.keep(LastFrames::kConns, "ignored");
    EXPECT_TRUE(last.text(LastFrames::kConns).empty());
}

// Offered frames: the first is kept at once, then one in kEvery, so the one kept is never
// more than kEvery frames old on a busy connection; a short frame (a pong) among data waits
// for a fuller one, up to twice as long, and a connection's count is its own.
TEST(LastFrames, OfferedFramesAreKeptOneInEveryFewAndPreferFullFrames) {
    const auto frame = [](int i) { return R"({"u":)" + std::to_string(100000 + i) + "}"; };
    LastFrames last;
    last.offer(0, frame(0));
    EXPECT_EQ(last.text(0), frame(0));
    for (int i = 1; i < static_cast<int>(LastFrames::kEvery); ++i) {
        last.offer(0, frame(i));
        EXPECT_EQ(last.text(0), frame(0)) << i;
    }
    last.offer(0, frame(16));
    EXPECT_EQ(last.text(0), frame(16));
    EXPECT_TRUE(last.text(1).empty());
    last.offer(1, "x");
    EXPECT_EQ(last.text(1), "x");

    // Due while only pongs come: kept only once twice the period has gone.
    for (std::uint32_t i = 1; i < 2 * LastFrames::kEvery; ++i) last.offer(0, "pong");
    EXPECT_EQ(last.text(0), frame(16));
    last.offer(0, "pong");
    EXPECT_EQ(last.text(0), "pong");
    // A due frame at least half as long is taken at once.
    for (std::uint32_t i = 1; i < LastFrames::kEvery; ++i) last.offer(0, "pong");
    last.offer(0, "ping");
    EXPECT_EQ(last.text(0), "ping");
    // So is a longer one; a frame too long to keep leaves the last one.
    for (std::uint32_t i = 1; i < LastFrames::kEvery; ++i) last.offer(0, std::string(LastFrames::kMaxKept + 1, 'z'));
    last.offer(0, frame(99));
    EXPECT_EQ(last.text(0), frame(99));
}

}  // namespace
}  // namespace corvanite::runtime::warm::warm_test
