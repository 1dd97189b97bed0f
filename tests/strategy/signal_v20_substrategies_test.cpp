// The signal-driven sub-strategies against the order manager in dry-run: an input record
// (book, target against position, signal, open sizes) in, the orders they leave out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "executor/strategy/signal_v20/substrategies/maker_v1.hpp"
#include "executor/strategy/signal_v20/substrategies/signal_taker.hpp"
#include "executor/strategy/signal_v20/substrategies/touch_quoter.hpp"
#include "tests/strategy/fixture.hpp"

namespace corvanite::strategy::signal_v20::substrategies {
namespace {

using namespace strategy::testing;
using primitives::OrderRequest;

struct Placed {
    TimeInForce::Kind tif;
    Side side;
    double size;
    double price;

    friend bool operator==(const Placed&, const Placed&) = default;
};
void PrintTo(const Placed& p, std::ostream* os) {
    *os << "{" << int(p.tif) << (p.side == Side::Buy ? " buy " : " sell ") << p.size << " @ " << p.price << "}";
}

EdgeCache plain_edge(double gain = 1.0) { return EdgeCache(SignalKind::YPred, gain, {}, 300); }

class SubStrategyTest : public StrategyFixture {
protected:
    void SetUp() override { add_market(kBtc, 99.9, 100.1); }

    // Buying (remaining > 0) or selling 10 from flat at 99.9 / 100.1; min_qty 0.051 at mid 100.
    StrategyInput input(double remaining, double y) {
        StrategyInput in;
        in.book.bid = market.at(kBtc).book_ticker->bid;
        in.book.ask = market.at(kBtc).book_ticker->ask;
        in.book.bid_size = in.book.ask_size = 50;
        in.info = &market.at(kBtc).instrument_info;
        in.now_ms = now;
        in.target = remaining;
        in.remaining = remaining;
        in.min_qty = in.threshold = 0.051;
        in.initial_size = std::abs(remaining);
        in.mid_rounded = std::round(in.mid() * 1e8) / 1e8;
        in.live = in.updated = true;
        in.signal.y_pred = y;
        in.signal.mid_price = in.mid_rounded;
        in.signal.reference_volatility = in.signal.composite_volatility = 0.01;
        return in;
    }
    std::vector<Placed> live() const {
        std::vector<Placed> out;
        for (const OrderRequest& r : live_requests()) out.push_back({r.time_in_force.kind(), r.side, r.size, r.price});
        std::sort(out.begin(), out.end(), [](const Placed& a, const Placed& b) { return a.price > b.price; });
        return out;
    }
    std::string place(Side side, double size, double price, TimeInForce tif = TimeInForce::PostOnly) {
        auto c = ctx(Strategy::SignalV20);
        EXPECT_GT(place_order(c, kBtc, tif, side == Side::Sell, size, price), 0.0);
        std::string id;
        for (const auto& [coid, t] : om.orders())
            if (t.live() && t.request.price == price && t.request.side == side) id = coid;
        return id;
    }
    // The exchange acknowledges the order, with `filled` of it done.
    void ack(const std::string& coid, double filled = 0.0,
             primitives::OrderStatus status = primitives::OrderStatus::New) {
        const auto& t = *om.find(coid);
        primitives::Order o;
        o.symbol = t.request.symbol;
        o.client_order_id = coid;
        o.side = t.request.side;
        o.size = t.request.size;
        o.price = t.request.price;
        o.status = status;
        o.filled_size = filled;
        o.time_in_force = t.request.time_in_force;
        om.on_order_update(o, order_manager::clock_ms());
    }
    template <class S>
    StepResult step(S& s, const StrategyInput& in) {
        auto c = ctx(Strategy::SignalV20);
        return s.step(in, c, kBtc);
    }
};

TEST_F(SubStrategyTest, SignalTakerSizesBySignalStrength) {
    struct Case {
        const char* name;
        double remaining;
        double y;
        double gain = 1.0;
        double weight = 0.5;
        std::optional<double> max_notional{};
        double open_total = 0.0;
        double book_sizes = 50.0;
        std::vector<Placed> want{};
    };
    const Case cases[] = {
        {"edge short of the far touch", 10, 0.0014},
        {"strong edge: a tenth", 10, 0.004, 1, 0.5, {}, 0, 50, {{TimeInForce::Ioc, Side::Buy, 1.0, 100.1}}},
        {"strong sell", -10, -0.004, 1, 0.5, {}, 0, 50, {{TimeInForce::Ioc, Side::Sell, 1.0, 99.9}}},
        // Without weight the raw signal decides the slice: 0.5 bp beyond the threshold is
        // half way, 1.5 bp or more is the largest slice.
        {"blended edge at the threshold", 10, 0.0005, 3, 0, {}, 0, 50, {{TimeInForce::Ioc, Side::Buy, 1.0, 100.1}}},
        {"blended half way", 10, 0.00055, 3, 0, {}, 0, 50, {{TimeInForce::Ioc, Side::Buy, 5.5, 100.1}}},
        {"blended full: three quarters", 10, 0.00065, 3, 0, {}, 0, 50, {{TimeInForce::Ioc, Side::Buy, 7.5, 100.1}}},
        {"notional cap", 10, 0.00065, 3, 0, 30.0, 0, 50, {{TimeInForce::Ioc, Side::Buy, 0.3, 100.1}}},
        {"open orders count against", 10, 0.00065, 3, 0, {}, 9, 50, {{TimeInForce::Ioc, Side::Buy, 7.3, 100.1}}},
        {"book sizes cap", 10, 0.00065, 3, 0, {}, 0, 1, {{TimeInForce::Ioc, Side::Buy, 2.0, 100.1}}},
        {"never below the threshold", 0.3, 0.004, 1, 0.5, {}, 0, 50, {{TimeInForce::Ioc, Side::Buy, 0.051, 100.1}}},
        {"a small rest is taken whole", 0.055, 0.004, 1, 0.5, {}, 0, 50,
         {{TimeInForce::Ioc, Side::Buy, 0.055, 100.1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        om = order_manager::OrderManager{};
        SignalTaker taker(plain_edge(c.gain), SignalTakerParams{5.0, c.weight, c.max_notional});
        StrategyInput in = input(c.remaining, c.y);
        in.open_total = c.open_total;
        in.book.bid_size = in.book.ask_size = c.book_sizes;
        const StepResult r = step(taker, in);
        EXPECT_EQ(live(), c.want);
        if (c.want.empty())
            EXPECT_EQ(r, StepResult{});
        else
            EXPECT_EQ(r.taking, (c.remaining > 0 ? 1 : -1) * c.want[0].size);
    }
}

TEST_F(SubStrategyTest, SignalTakerWaitsForItsOwnOrdersPausesAndFreshEdges) {
    SignalTaker taker(plain_edge(), SignalTakerParams{5.0, 0.5, std::nullopt});
    StrategyInput in = input(10, 0.004);
    for (auto hold : {+[](StrategyInput& i) { i.open_taking = 1; }, +[](StrategyInput& i) { i.taker_cooling = true; },
                      +[](StrategyInput& i) { i.done = true; }}) {
        StrategyInput held = in;
        hold(held);
        EXPECT_EQ(step(taker, held), StepResult{});
    }
    EXPECT_TRUE(om.orders().empty());
    // Acts on the recomputation only: the same input 100 ms later, unchanged, sends nothing.
    EdgeCache fresh = plain_edge();
    SignalTaker second(fresh, SignalTakerParams{5.0, 0.5, std::nullopt});
    EXPECT_TRUE(step(second, in).taking);
    in.updated = false;
    in.now_ms += 100;
    EXPECT_EQ(step(second, in), StepResult{});
    in.now_ms += 200;  // older than a quarter second: recomputed
    EXPECT_TRUE(step(second, in).taking);
}

TEST_F(SubStrategyTest, TouchQuoterKeepsOneOrderAtTheNearTouch) {
    TouchQuoter quoter(plain_edge(), TouchQuoterParams{2.0});
    // Alone: a post-only buy of the remainder at the bid.
    StrategyInput in = input(2, 0.001);
    EXPECT_EQ(step(quoter, in).resting, 2.0);
    EXPECT_EQ(live(), (std::vector<Placed>{{TimeInForce::PostOnly, Side::Buy, 2, 99.9}}));

    // With 1 of 3 resting at the bid: left alone, nothing new.
    in = input(3, 0.001);
    in.open_resting = in.open_total = 2;
    om = order_manager::OrderManager{};
    place(Side::Buy, 1, 99.9);
    in.open_resting = in.open_total = 1;
    EXPECT_EQ(step(quoter, in), StepResult{});
    EXPECT_EQ(live(), (std::vector<Placed>{{TimeInForce::PostOnly, Side::Buy, 1, 99.9}}));

    // One tick below the bid: cancelled, and the rest goes to the bid.
    om = order_manager::OrderManager{};
    place(Side::Buy, 1, 99.8);
    EXPECT_EQ(step(quoter, in).resting, 2.0);
    EXPECT_EQ(live(), (std::vector<Placed>{{TimeInForce::PostOnly, Side::Buy, 2, 99.9}}));

    // The adverse measure (in basis points) adds to the edge towards the ticket's side: 1 bp
    // of signal and 1.5 bp of it beat a 2 bp threshold.
    om = order_manager::OrderManager{};
    in = input(2, 0.0001);
    in.signal.adverse_bp = 1.5;
    EXPECT_EQ(step(quoter, in).resting, 2.0);

    // A sell quotes the ask.
    om = order_manager::OrderManager{};
    EXPECT_EQ(step(quoter, input(-2, -0.001)).resting, -2.0);
    EXPECT_EQ(live(), (std::vector<Placed>{{TimeInForce::PostOnly, Side::Sell, 2, 100.1}}));
}

TEST_F(SubStrategyTest, TouchQuoterCancelsTheSymbolWhenItStandsAside) {
    struct Case {
        const char* name;
        double y;
        double open_total;
        bool maker_cooling;
        bool cancels;
    };
    const Case cases[] = {
        {"edge at the threshold", 0.0002, 1, false, true},
        {"edge and adverse measure at the threshold", 0.0001, 1, false, true},
        {"edge against", -0.001, 1, false, true},
        {"pausing", 0.001, 1, true, true},
        {"more open than wanted", 0.001, 3.5, false, true},
        {"open within a threshold of the target", 0.001, 1.96, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        om = order_manager::OrderManager{};
        place(Side::Buy, 1, 99.9);
        place(Side::Sell, 1, 100.5);
        TouchQuoter quoter(plain_edge(), TouchQuoterParams{2.0});
        StrategyInput in = input(2, c.y);
        in.open_resting = in.open_total = c.open_total;
        in.maker_cooling = c.maker_cooling;
        in.signal.adverse_bp = c.y == 0.0001 ? 1.0 : 0.0;
        EXPECT_EQ(step(quoter, in), StepResult{});
        EXPECT_EQ(live().size(), c.cancels ? 0u : 2u);
    }
}

// One lot from the target, worked out in binary (0.03 - 0.029 is a hair under the lot, here
// also the minimum): the quoter rests that lot at the touch and the taker takes it.
TEST_F(SubStrategyTest, OneLotFromTheTargetIsQuotedAndTaken) {
    market.at(kBtc).instrument_info.min_notional = 0.0;
    struct Case {
        const char* name;
        double position, target;
        bool taker;
        Placed want;
    };
    const Case cases[] = {
        {"quoter, 0.029 to 0.03", 0.029, 0.03, false, {TimeInForce::PostOnly, Side::Buy, 0.001, 99.9}},
        {"quoter, -0.029 to -0.03", -0.029, -0.03, false, {TimeInForce::PostOnly, Side::Sell, 0.001, 100.1}},
        {"quoter, 0.031 to 0.03", 0.031, 0.03, false, {TimeInForce::PostOnly, Side::Sell, 0.001, 100.1}},
        {"taker, 0.029 to 0.03", 0.029, 0.03, true, {TimeInForce::Ioc, Side::Buy, 0.001, 100.1}},
        {"taker, -0.029 to -0.03", -0.029, -0.03, true, {TimeInForce::Ioc, Side::Sell, 0.001, 99.9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        om = order_manager::OrderManager{};
        const double sgn = c.target > c.position ? 1.0 : -1.0;
        StrategyInput in = input(c.target - c.position, sgn * 0.004);
        in.target = c.target;
        in.position = c.position;
        in.min_qty = in.threshold = 0.001;
        StepResult r;
        if (c.taker) {
            SignalTaker taker(plain_edge(), SignalTakerParams{5.0, 0.5, std::nullopt});
            r = step(taker, in);
        } else {
            TouchQuoter quoter(plain_edge(), TouchQuoterParams{2.0});
            r = step(quoter, in);
        }
        EXPECT_EQ(live(), std::vector<Placed>{c.want});
        EXPECT_EQ(c.taker ? r.taking : r.resting, sgn * 0.001);
    }
}

class MakerV1Test : public SubStrategyTest {
protected:
    // Ladder within 20 bp of the mid, 1 bp short of the fair price, everything shown.
    MakerV1 maker{plain_edge(), MakerV1Params{std::nullopt, 1.0, 0.0, 20.0, 1.0, 1.0, 1.0, 42}};
};

TEST_F(MakerV1Test, LaddersOneLevelPerStepFromTheTouch) {
    // Density 0.1 per bp, spacing one tick (10 bp), level size 1: the first level is the mid.
    StrategyInput in = input(10, 0.001);
    EXPECT_EQ(step(maker, in).resting, 1.0);
    EXPECT_EQ(live(), (std::vector<Placed>{{TimeInForce::PostOnly, Side::Buy, 1, 100.0}}));
    in.open_resting = in.open_total = 1;
    EXPECT_EQ(step(maker, in).resting, 1.0);
    EXPECT_EQ(live(), (std::vector<Placed>{{TimeInForce::PostOnly, Side::Buy, 1, 100.0},
                                           {TimeInForce::PostOnly, Side::Buy, 1, 99.9}}));

    // Selling mirrors it above the mid.
    om = order_manager::OrderManager{};
    EXPECT_EQ(step(maker, input(-10, -0.001)).resting, -1.0);
    EXPECT_EQ(live(), (std::vector<Placed>{{TimeInForce::PostOnly, Side::Sell, 1, 100.0}}));
}

TEST_F(MakerV1Test, StandsAsideOrCleansUp) {
    struct Case {
        const char* name;
        double remaining;
        double y;
        double ref_vol;
        bool done;
        bool cooling;
        double open_total;
        std::vector<Placed> want;
    };
    // A buy inside the band at 99.9 and a sell at 100.5.
    const std::vector<Placed> both{{TimeInForce::PostOnly, Side::Sell, 1, 100.5},
                                   {TimeInForce::PostOnly, Side::Buy, 1, 99.9}};
    const std::vector<Placed> buy_only{{TimeInForce::PostOnly, Side::Buy, 1, 99.9}};
    const Case cases[] = {
        {"done: everything cancelled", 10, 0.001, 0.01, true, false, 0, {}},
        {"open sells against a buy: sells and movable cancelled", 10, 0.001, 0.01, false, false, -1, buy_only},
        // The sell lies outside the buy's band, so it is movable and cancelled; no new order.
        {"pausing", 10, 0.001, 0.01, false, true, 0, buy_only},
        {"no reference volatility", 10, 0.001, 0.0, false, false, 0, buy_only},
        {"fair below the band: no quote interval", 10, -0.01, 0.01, false, false, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        om = order_manager::OrderManager{};
        place(Side::Sell, 1, 100.5);
        place(Side::Buy, 1, 99.9);
        ASSERT_EQ(live(), both);
        MakerV1 m{plain_edge(), MakerV1Params{std::nullopt, 1.0, 0.0, 20.0, 1.0, 1.0, 1.0, 42}};
        StrategyInput in = input(c.remaining, c.y);
        in.signal.reference_volatility = c.ref_vol;
        in.done = c.done;
        in.maker_cooling = c.cooling;
        in.open_total = in.open_resting = c.open_total;
        EXPECT_EQ(step(m, in), StepResult{});
        EXPECT_EQ(live(), c.want);
    }
}

TEST_F(MakerV1Test, ShowsOnlyPartOfTheTicket) {
    // A quarter of 10 is shown; the ladder reaches 50 bp down.
    const MakerV1Params params{std::nullopt, 1.0, 0.0, 50.0, 1.0, 0.25, 1.0, 42};
    place(Side::Buy, 1, 100.0);
    place(Side::Buy, 1, 99.9);
    MakerV1 shown{plain_edge(), params};
    StrategyInput in = input(10, 0.001);
    in.open_resting = in.open_total = 2;
    EXPECT_EQ(step(shown, in).resting, 0.5);  // 2.5 shown less 2 resting, at the first free level
    EXPECT_EQ(live().back(), (Placed{TimeInForce::PostOnly, Side::Buy, 0.5, 99.8}));

    // Too little to add for a new order: the farthest quote comes up to the first free level
    // and carries it.
    om = order_manager::OrderManager{};
    place(Side::Buy, 1, 100.0);
    const std::string far = place(Side::Buy, 1.49, 99.6);
    ack(far);
    MakerV1 lifting{plain_edge(), params};
    in.open_resting = in.open_total = 2.49;
    const StepResult r = step(lifting, in);
    ASSERT_TRUE(r.resting);
    EXPECT_NEAR(*r.resting, 0.01, 1e-9);
    EXPECT_EQ(om.find(far)->request.price, 99.9);
    EXPECT_EQ(om.find(far)->request.size, 1.5);

    // On a venue without amend the farthest quote cannot come up: it is cancelled, not left behind.
    api.adapter<api_module::scripted::Adapter>().amends = false;
    om = order_manager::OrderManager{};
    place(Side::Buy, 1, 100.0);
    const std::string stuck = place(Side::Buy, 1.49, 99.6);
    ack(stuck);
    order_manager::OrderContext live_orders{om, api, false};
    MakerV1 cancelling{plain_edge(), params};
    StrategyContext live_ctx{now, signals, positions, market, tickets, live_orders, exchange, Strategy::SignalV20};
    const StepResult c = cancelling.step(in, live_ctx, kBtc);
    EXPECT_TRUE(c.resting);
    EXPECT_TRUE(om.find(stuck)->cancel_pending());
    EXPECT_EQ(om.find(stuck)->request.price, 99.6);
}

TEST_F(MakerV1Test, LevelSizesAreRoundedToTheLotAtRandomWithItsOwnSeed) {
    // Lot 0.5 and a level of 1.25: 1.0 or 1.5, half the time each, the same for the same seed.
    add_market(kBtc, 99.9, 100.1, instrument(kBtc, 0.1, 0.5, 5.0, 0.5));
    auto placed_with = [&](std::uint64_t seed) {
        om = order_manager::OrderManager{};
        MakerV1 m{plain_edge(), MakerV1Params{std::nullopt, 1.0, 0.0, 20.0, 1.0, 1.0, 1.0, seed}};
        StrategyInput in = input(10, 0.001);
        in.min_qty = in.threshold = 0.5;
        in.signal.reference_volatility = in.signal.composite_volatility = 0.008;
        const StepResult r = step(m, in);
        return r.resting.value_or(0.0);
    };
    int low = 0;
    for (std::uint64_t seed = 1; seed <= 60; ++seed) {
        const double size = placed_with(seed);
        ASSERT_TRUE(size == 1.0 || size == 1.5) << size;
        low += size == 1.0 ? 1 : 0;
        EXPECT_EQ(placed_with(seed), size);
    }
    EXPECT_GT(low, 15);
    EXPECT_LT(low, 45);
}

TEST_F(MakerV1Test, LeavesTakingOrdersAlone) {
    // A taking buy through the ask lies above the band, but it never rests: it stays, and the
    // ladder holds back while it is open.
    place(Side::Buy, 1, 100.6, TimeInForce::Ioc);
    StrategyInput in = input(10, 0.001);
    in.open_taking = in.open_total = 1;
    EXPECT_EQ(step(maker, in), StepResult{});
    EXPECT_EQ(live(), (std::vector<Placed>{{TimeInForce::Ioc, Side::Buy, 1, 100.6}}));
}

TEST_F(MakerV1Test, CutsRestingExcessFarthestFirst) {
    place(Side::Buy, 1, 100.0);
    place(Side::Buy, 1, 99.9);
    place(Side::Buy, 0.5, 99.85);
    StrategyInput in = input(1, 0.001);
    in.open_resting = in.open_total = 2.5;
    EXPECT_EQ(step(maker, in), StepResult{});
    EXPECT_EQ(live(), (std::vector<Placed>{{TimeInForce::PostOnly, Side::Buy, 1, 100.0}}));
}

TEST_F(MakerV1Test, MovesAnOrderThatLeftTheBand) {
    const std::string id = place(Side::Buy, 1, 100.0);
    set_book(kBtc, 100.4, 100.6);  // the mid rose 50 bp: the order is below the band
    StrategyInput in = input(10, 0.001);
    in.open_resting = in.open_total = 1;

    // Still unacknowledged it cannot be amended: it is cancelled, nothing new this step.
    EXPECT_EQ(step(maker, in), StepResult{});
    EXPECT_TRUE(live().empty());

    // Acknowledged, it is amended to the first level at the level's size.
    om = order_manager::OrderManager{};
    const std::string open = place(Side::Buy, 1, 100.0);
    ack(open, 0.25);
    const StepResult r = step(maker, in);
    ASSERT_TRUE(r.resting);
    const auto& t = *om.find(open);
    EXPECT_EQ(t.request.price, 100.5);
    EXPECT_NEAR(t.request.size, 0.25 + 0.995, 1e-9);
    EXPECT_NEAR(*r.resting, 0.995 - 0.75, 1e-9);
    EXPECT_EQ(live().size(), 1u);
}

TEST_F(SubStrategyTest, LivePostOnlyQuotesListsWorkingQuotesOfOneSideAndSymbol) {
    using maker_v1::live_post_only_quotes;
    EXPECT_TRUE(live_post_only_quotes(om.orders(), kBtc, Side::Buy).empty());
    add_market(Symbol{"btc", "usdc"}, 99.9, 100.1);

    const std::string on_fly = place(Side::Buy, 2, 100.0);
    const std::string open = place(Side::Buy, 2, 99.0);
    ack(open, 0.5);
    const std::string over = place(Side::Buy, 1, 98.0);
    ack(over, 1.5);  // the venue reports more filled than asked: listed negative
    const std::string filled = place(Side::Buy, 1, 97.0);
    ack(filled, 1.0, primitives::OrderStatus::Filled);
    const std::string canceled = place(Side::Buy, 1, 96.0);
    ack(canceled, 0.0, primitives::OrderStatus::Canceled);
    place(Side::Sell, 1, 101.0);
    place(Side::Buy, 1, 95.0, TimeInForce::Gtc);
    place(Side::Buy, 1, 94.0, TimeInForce::Ioc);
    {
        auto c = ctx(Strategy::SignalV20);
        place_order(c, Symbol{"btc", "usdc"}, TimeInForce::PostOnly, false, 1, 93.0);
    }

    auto quotes = live_post_only_quotes(om.orders(), kBtc, Side::Buy);
    std::sort(quotes.begin(), quotes.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    EXPECT_EQ(quotes, (std::vector<std::pair<double, double>>{{100.0, 2.0}, {99.0, 1.5}, {98.0, -0.5}}));
    EXPECT_EQ(live_post_only_quotes(om.orders(), kBtc, Side::Sell), (std::vector<std::pair<double, double>>{{101.0, 1.0}}));
    EXPECT_TRUE(live_post_only_quotes(om.orders(), kEth, Side::Buy).empty());
    (void)on_fly;
}

}  // namespace
}  // namespace corvanite::strategy::signal_v20::substrategies
