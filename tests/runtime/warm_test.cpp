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

}  // namespace
}  // namespace corvanite::runtime::warm::warm_test
