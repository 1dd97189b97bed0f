// The handler's frame, the strategy run, and the order and account branches.
#include "tests/engine/handler_fixture.hpp"

#include <cmath>
#include <limits>

namespace corvanite::ticket_executor::test::handler_frame_test {
namespace {

using primitives::ApiError;
using primitives::Balance;

ExecutorEvent book(const Symbol& s, double bid, double ask) {
    return ev::MarketData{primitives::DataMsg{primitives::Exchange::BinanceFutures, s,
                                              primitives::BookTicker{bid, ask, 1.0, 1.0, std::nullopt, 2}, 2}};
}
ExecutorEvent trade(const Symbol& s, double price, double size) {
    return ev::MarketData{primitives::DataMsg{primitives::Exchange::BinanceFutures, s,
                                              primitives::Trade{primitives::Side::Buy, price, size, 2}, 2}};
}
ExecutorEvent update(Order o) { return ev::OrderUpdate{std::make_unique<Order>(std::move(o))}; }
ExecutorEvent response(Order o) { return ev::OrderResponse{std::make_unique<Order>(std::move(o))}; }
ExecutorEvent fill(Order o) { return ev::OrderFill{std::make_unique<Order>(std::move(o))}; }
ExecutorEvent position(const Symbol& s, double size, std::int64_t ts) { return ev::PositionUpdate{s, Position{size, 100.0, ts}}; }

// ---- frame and strategy run ------------------------------------------------------------------

TEST_F(HandlerTest, StrategyRunCallsEachKindWithAnOpenTicketOnceAndDropsTheRest) {
    struct Case {
        const char* name;
        bool live, paused;
        std::vector<std::string> steps;
        std::vector<Strategy> kept;
    };
    const Case cases[] = {
        {"live", true, false, {"MakerL2 dry_run=0 MarketData"}, {Strategy::MakerL2}},
        {"dry-run", false, false, {"MakerL2 dry_run=1 MarketData"}, {Strategy::MakerL2}},
        {"paused: nothing runs, nothing is dropped", true, true, {}, {Strategy::MakerL2, Strategy::SignalTwap}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        strategy_log->steps.clear();
        exec.tickets.entries_mut().clear();
        open_ticket("tkt_b", kBtc, 1.0);
        add_symbol(kEth, 9.0, 11.0);
        open_ticket("tkt_e", kEth, 5.0);  // two MakerL2 tickets: still one step
        exec.strategies = std::make_unique<FakeStrategies>(strategy_log);
        exec.strategies->ensure(Strategy::MakerL2);
        exec.strategies->ensure(Strategy::SignalTwap);  // no open ticket of that kind
        exec.live = c.live;
        exec.paused = c.paused;

        EXPECT_EQ(handle(book(kBtc, 99.5, 100.5)), RiskAction::none());
        EXPECT_EQ(strategy_log->steps, c.steps);
        for (Strategy k : {Strategy::MakerL2, Strategy::SignalTwap}) {
            const bool kept = std::find(c.kept.begin(), c.kept.end(), k) != c.kept.end();
            EXPECT_EQ(exec.strategies->contains(k), kept) << primitives::strategy_name(k);
        }
    }
}

TEST_F(HandlerTest, SmallBranches) {
    // A book ticker replaces the symbol's; a trade reaches TCA even without a market entry.
    open_ticket("tkt_1", kBtc, 1.0);
    handle(book(kBtc, 99.5, 100.5));
    EXPECT_EQ(exec.market.at(kBtc).book_ticker->bid, 99.5);
    exec.market.erase(kBtc);
    handle(trade(kBtc, 100.0, 2.0));
    EXPECT_EQ(exec.tca.find(kBtc)->vwap_volume, 2.0);

    // Lag of the clock thread's stamp.
    handle(ev::LatencySample{utils::now_ms()});
    EXPECT_EQ(capture.count("event loop latency exceeded threshold"), 0u);
    handle(ev::LatencySample{utils::now_ms() - 5000});
    ASSERT_EQ(capture.count("event loop latency exceeded threshold", log::Level::Warn), 1u);
    EXPECT_GE(std::stoll(capture.find("event loop latency exceeded threshold")[0].field("latency_ms")), 5000);

    // Signals are remembered by source, in ms; without signal sources nothing happens.
    events::Signal s;
    s.source = "pod-1";
    s.event_ts_ns = 1'700'000'000'123'999'999;
    handle(ev::Signal{s});
    exec.signals.emplace(signal_manager::SignalManager(primitives::Exchange::BinanceFutures, 60'000));
    handle(ev::Signal{s});
    EXPECT_EQ(exec.signals->registry.last_signal_ms().at("pod-1"), 1'700'000'000'123);

    // Without risk checks every verdict is None; Shutdown only sets the flag.
    EXPECT_EQ(handle(ev::MarginInfoSnapshot{{99.0}}), RiskAction::none());
    EXPECT_FALSE(exec.shutdown.is_set());
    EXPECT_EQ(handle(ev::Shutdown{}), RiskAction::none());
    EXPECT_TRUE(exec.shutdown.is_set());
    EXPECT_EQ(capture.count("event processing took too long"), 0u);
}

// A symbol's first usable quote is announced once, at DEBUG under a target of its own (what a
// caller waits for before placing on a venue whose warm-up reads no quotes); nothing else is.
TEST_F(HandlerTest, ASymbolsFirstQuoteIsLoggedOnceUnderItsOwnTarget) {
    const Symbol sol{"sol", "usdt"}, doge{"doge", "usdt"};
    add_symbol(kEth, 0.0, 0.0);
    handle(book(kEth, 9.0, 11.0));  // off by default
    add_symbol(sol, 0.0, 0.0);
    log::add_directive("executor::ticket_executor::first_quote=debug");
    handle(ev::MarketData{primitives::DataMsg{primitives::Exchange::BinanceFutures, sol,
                                              primitives::Bar{20.0, 21.0, 19.0, 20.5, 1.0, 20.5, 0, 59'999}, 2}});
    handle(book(sol, 0.0, 21.0));  // one side without a price: no quote yet
    handle(book(doge, 0.1, 0.2));  // not listed here
    handle(book(kBtc, 99.5, 100.5));  // quoted since the warm-up
    handle(book(kEth, 9.5, 10.5));    // its first came while the line was off
    const std::size_t before = capture.count("first book ticker");
    handle(book(sol, 19.0, 21.0));
    handle(book(sol, 19.5, 20.5));
    const auto logged = capture.find("first book ticker");
    log::reset_filter();

    EXPECT_EQ(before, 0u);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].level, log::Level::Debug);
    EXPECT_EQ(logged[0].target, "executor::ticket_executor::first_quote");
    EXPECT_EQ(logged[0].field("exchange"), "binance");
    EXPECT_EQ(logged[0].field("symbol"), "sol-usdt");
}

TEST_F(HandlerTest, RiskPassesRunTheirChecksOnTheirEvents) {
    // A margin ratio above its threshold and a loss of NAV beyond the soft limit.
    exec.risk_checks.emplace();
    exec.risk_checks->push_back(risk_manager::MarginRatio{0.5, 60'000, 0});
    exec.risk_checks->push_back(risk_manager::NavLoss{0.1, 0.5, 60'000, 1000.0, 1000.0, 0});
    exec.total_equity.reset();
    exec.wallet_balances[primitives::Asset("usdt")] = Balance{850.0, 1};

    EXPECT_EQ(handle(ev::MarginInfoSnapshot{{0.4}}), RiskAction::none());
    EXPECT_EQ(handle(ev::MarginInfoSnapshot{{0.75}}).msg, "margin ratio 0.7500 >= threshold 0.5000");
    EXPECT_EQ(handle(ev::TimeTick{events::TickLevel::Second}), RiskAction::none());  // NAV waits for 5 s ticks
    const RiskAction nav = handle(ev::TimeTick{events::TickLevel::Seconds5});
    EXPECT_EQ(nav, RiskAction::alert("NAV soft breach: loss $150.00, nav $850.00"));
    EXPECT_EQ(handle(ev::TimeTick{events::TickLevel::Seconds5}), RiskAction::none());  // cooldown
    // The list is back in the record after each pass.
    ASSERT_TRUE(exec.risk_checks);
    EXPECT_EQ(exec.risk_checks->size(), 2u);
}

// ---- orders ------------------------------------------------------------------------------------

TEST_F(HandlerTest, OrderAnswersAndUpdates) {
    order_manager::OrderContext ctx(exec.orders, exec.api, true);
    struct Case {
        const char* name;
        std::function<ExecutorEvent()> event;
        bool tracked_before, paused;
        order_manager::OrderState state;
        std::vector<std::string> sent;
        monitor_logger::MonitorLogger counts;
    };
    auto counts = [](std::uint32_t placed, std::uint32_t canceled, std::uint32_t filled) {
        monitor_logger::MonitorLogger m;
        m.placed = placed;
        m.canceled = canceled;
        m.filled = filled;
        return m;
    };
    const Case cases[] = {
        {"response for a tracked order", [] { return response(order("c", OrderStatus::New)); }, true, false,
         order_manager::OrderState::Open, {}, counts(1, 0, 0)},
        {"response for an unknown order", [] { return response(order("c", OrderStatus::New)); }, false, false,
         order_manager::OrderState::Open, {"Cancel c"}, counts(0, 0, 0)},
        {"update for an unknown order", [] { return update(order("c", OrderStatus::PartiallyFilled, 0.2)); }, false,
         false, order_manager::OrderState::Open, {"Cancel c"}, counts(0, 0, 0)},
        {"update for an unknown order while paused", [] { return update(order("c", OrderStatus::New)); }, false, true,
         order_manager::OrderState::Open, {}, counts(0, 0, 0)},
        {"canceled", [] { return update(order("c", OrderStatus::Canceled)); }, true, false,
         order_manager::OrderState::Canceled, {}, counts(0, 1, 0)},
        {"expired counts as canceled", [] { return update(order("c", OrderStatus::Expired)); }, true, false,
         order_manager::OrderState::Canceled, {}, counts(0, 1, 0)},
        {"filled", [] { return update(order("c", OrderStatus::Filled, 1.0)); }, true, false,
         order_manager::OrderState::Filled, {}, counts(0, 0, 1)},
        {"partial counts nothing", [] { return update(order("c", OrderStatus::PartiallyFilled, 0.5)); }, true, false,
         order_manager::OrderState::Open, {}, counts(0, 0, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exec.orders = order_manager::OrderManager();
        // An order no case sent is unknown to this executor.
        exec.sent = sent_orders::SentOrders();
        exec.monitor.reset();
        exec.paused = c.paused;
        capture.clear();
        if (c.tracked_before) {
            ASSERT_TRUE(ctx.place_order(
                {"c", kBtc, primitives::TimeInForce::PostOnly, 1.0, 100.0, primitives::Side::Buy, false}));
        }
        handle(c.event());
        ASSERT_NE(exec.orders.find("c"), nullptr);
        EXPECT_EQ(exec.orders.find("c")->state, c.state);
        EXPECT_EQ(sent(), c.sent);
        EXPECT_EQ(exec.monitor, c.counts);
        EXPECT_EQ(capture.count("zombie order detected, tracking", log::Level::Warn), c.sent.size());
    }
}

TEST_F(HandlerTest, FillsReachTcaOnlyForTrackedOrders) {
    open_ticket("tkt_1", kBtc, 2.0);
    order_manager::OrderContext(exec.orders, exec.api, true)
        .place_order({"c", kBtc, primitives::TimeInForce::PostOnly, 1.0, 100.0, primitives::Side::Buy, false});
    Order f = order("c", OrderStatus::PartiallyFilled, 0.5);
    f.time_in_force = primitives::TimeInForce::Gtc;  // the fill says otherwise; the request's wins
    handle(fill(f));
    EXPECT_EQ(exec.tca.find(kBtc)->maker_fill_size, 0.5);
    handle(fill(order("never-placed", OrderStatus::Filled, 1.0)));
    EXPECT_EQ(exec.tca.find(kBtc)->fill_size, 0.5);
    EXPECT_EQ(exec.orders.find("c")->state, order_manager::OrderState::OnFly);  // fills never move the table
}

TEST_F(HandlerTest, PlaceOrderErrors) {
    open_ticket("tkt_1", kBtc, 1.0);
    struct Case {
        const char* name;
        ApiError error;
        bool tracked;
        std::string log;  // the WARN line, "" for none of its own
        bool ticket_canceled;
        // A lost connection may have left the order working, or to be booked yet: it stays
        // working, unconfirmed, while the venue is asked.
        order_manager::OrderState state = order_manager::OrderState::Error;
    };
    const Case cases[] = {
        {"rate limited backs off", ApiError::rate_limited(2000), true, "exchange rate limited, backing off", false},
        {"post-only", ApiError::post_only_rejected(), true, "place order error", false},
        {"network", ApiError::network("connection lost"), true, "place order error", false,
         order_manager::OrderState::OnFly},
        {"margin, unknown order", ApiError::insufficient_margin(), false, "place order error", false},
        {"margin", ApiError::insufficient_margin(), true, "insufficient margin, canceling ticket", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        capture.clear();
        exec.orders = order_manager::OrderManager();
        const std::size_t asked = lookups().size();
        if (c.tracked) {
            exec.orders.track_order({"c", kBtc, primitives::TimeInForce::PostOnly, 1.0, 100.0, primitives::Side::Buy, false},
                                    order_manager::clock_ms());
        }
        const auto before = utils::now_ms();
        handle(ev::PlaceOrderError{"c", c.error});
        EXPECT_EQ(capture.count(c.log, log::Level::Warn), 1u);
        if (c.tracked) {
            EXPECT_EQ(exec.orders.find("c")->state, c.state);
        }
        EXPECT_EQ(lookups().size(), asked + (c.state == order_manager::OrderState::OnFly ? 1 : 0));
        EXPECT_EQ(exec.tickets.find(kBtc)->is_open(), !c.ticket_canceled);
        if (c.error.kind() == ApiError::RateLimited) {
            EXPECT_GE(adapter().admission.blocked_until_ms, before + 2000);
        }
    }
    auto r = record("tkt_1");
    EXPECT_EQ(r.at("status"), "CANCEL");
    EXPECT_EQ(r.at("cancel_reason"), "insufficient_margin");
    EXPECT_EQ(reports(3), (std::vector<std::string>{"TicketActivated", "TicketCancel", "TicketTca"}));
    EXPECT_EQ(report("TicketCancel").at("cancel_reason"), "insufficient_margin");
}

TEST_F(HandlerTest, TooManyOrdersBlocksPlacementsUntilTheWindowsReset) {
    order_manager::OrderContext ctx(exec.orders, exec.api, false);
    auto place = [&](std::string id) {
        return ctx.place_order({std::move(id), kBtc, primitives::TimeInForce::PostOnly, 1.0, 100.0,
                                primitives::Side::Buy, false});
    };
    handle(ev::PlaceOrderError{"c0", ApiError::too_many_orders()});
    EXPECT_EQ(capture.count("too many orders, saturating order usage", log::Level::Warn), 1u);
    EXPECT_FALSE(place("c1"));
    handler::on_time_tick(exec, events::TickLevel::Seconds10, utils::now_ms());
    EXPECT_FALSE(place("c2"));  // the one-minute window is still full
    handler::on_time_tick(exec, events::TickLevel::Minute, utils::now_ms());
    EXPECT_TRUE(place("c3"));
    EXPECT_EQ(exec.orders.find("c1"), nullptr);
    EXPECT_EQ(exec.orders.find("c2"), nullptr);
    EXPECT_NE(exec.orders.find("c3"), nullptr);
}

TEST_F(HandlerTest, CancelModifyAndQueryErrors) {
    exec.orders.track_zombie(order("z", OrderStatus::New), order_manager::clock_ms());
    handle(ev::CancelOrderError{"z", ApiError::rate_limited()});
    EXPECT_EQ(capture.count("cancel order error"), 0u);
    EXPECT_EQ(capture.count("exchange rate limited, backing off"), 1u);
    EXPECT_EQ(exec.orders.find("z")->state, order_manager::OrderState::Open);  // left for the re-send
    handle(ev::CancelOrderError{"z", ApiError::order_not_found()});
    EXPECT_EQ(capture.count("cancel order error", log::Level::Warn), 1u);
    EXPECT_EQ(exec.orders.find("z")->state, order_manager::OrderState::Canceled);

    handle(ev::ModifyOrderError{"m", ApiError::api(-2011, "unknown")});
    EXPECT_EQ(capture.count("modify order error", log::Level::Warn), 1u);

    capture.clear();
    handle(ev::RestQueryError{"get_positions", ApiError::service_unavailable()});
    EXPECT_EQ(capture.count("exchange rate limited, backing off"), 1u);
    ASSERT_EQ(capture.count("rest query failed", log::Level::Warn), 1u);
    EXPECT_EQ(capture.find("rest query failed")[0].field("operation"), "get_positions");
}

// A placement that failed on a lost connection reached the venue after all.
TEST_F(HandlerTest, AnOrderWhosePlacementFailedKeepsItsUpdates) {
    open_ticket("tkt_1", kBtc, 2.0);
    exec.orders.track_order({"c", kBtc, primitives::TimeInForce::PostOnly, 1.0, 100.0, primitives::Side::Buy, false},
                            order_manager::clock_ms());
    handle(ev::PlaceOrderError{"c", ApiError::network("connection lost")});
    // Unconfirmed: working still, the venue asked.
    ASSERT_EQ(exec.orders.find("c")->state, order_manager::OrderState::OnFly);
    ASSERT_EQ(lookups(), std::vector<std::string>{"c"});
    Order filled = order("c", OrderStatus::Filled, 1.0);
    handle(update(filled));
    EXPECT_EQ(exec.orders.find("c")->state, order_manager::OrderState::Filled);
    EXPECT_EQ(exec.monitor.filled, 1u);
    EXPECT_EQ(exec.tca.find(kBtc)->fill_size, 1.0);
}

// A REST placement that timed out, listed live by the next open-orders snapshot: adopted
// with its cancel due, never left working untracked.
TEST_F(HandlerTest, ASnapshotAdoptsAnOrderWhosePlacementTimedOut) {
    exec.orders.track_order({"t", kBtc, primitives::TimeInForce::PostOnly, 1.0, 100.0, primitives::Side::Buy, false},
                            order_manager::clock_ms());
    handle(ev::PlaceOrderError{"t", ApiError::timeout()});
    ASSERT_EQ(exec.orders.find("t")->state, order_manager::OrderState::OnFly);
    primitives::OpenOrder listed;
    listed.symbol = kBtc;
    listed.client_order_id = "t";
    listed.size = 1.0;
    listed.price = 100.0;
    listed.last_update_ts_ms = 5;
    handle(ev::OpenOrdersSnapshot{{listed}});
    const auto* t = exec.orders.find("t");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->state, order_manager::OrderState::Open);
    EXPECT_TRUE(t->cancel_pending());
    const auto due = exec.orders.stale_cancels(order_manager::clock_ms() + 1001);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].client_order_id, "t");
    EXPECT_EQ(capture.count("zombie order on exchange"), 0u);
}

// ---- account ----------------------------------------------------------------------------------

TEST_F(HandlerTest, PositionUpdatesRepublishOpenAndCompleteAtTheTarget) {
    open_ticket("tkt_1", kBtc, 1.0);
    exec.orders.track_order({"c", kBtc, primitives::TimeInForce::PostOnly, 1.0, 100.0, primitives::Side::Buy, false},
                            order_manager::clock_ms());
    handle(update(order("c", OrderStatus::PartiallyFilled, 0.5)));
    handle(position(kBtc, 0.5, 10));
    auto r = record("tkt_1");
    EXPECT_EQ(r.at("status"), "OPEN");
    EXPECT_EQ(r.at("executed_position"), 0.5);
    EXPECT_EQ(capture.count("position changed", log::Level::Info), 1u);

    // Same size again: nothing at all; an older update: ignored.
    capture.clear();
    handle(position(kBtc, 0.5, 11));
    handle(position(kBtc, 0.9, 9));
    EXPECT_EQ(capture.count("position changed"), 0u);
    EXPECT_EQ(exec.positions.at(kBtc).size, 0.5);

    Order done = order("c", OrderStatus::Filled, 1.0);
    done.last_executed_size = 0.5;
    done.last_update_ts_ms = 2;
    handle(update(done));
    handle(position(kBtc, 1.0, 12));
    r = record("tkt_1");
    EXPECT_EQ(r.at("status"), "COMPLETE");
    EXPECT_EQ(r.at("executed_position"), 1.0);
    ASSERT_TRUE(r.contains("tca"));  // finished at once: the fills cover the ticket
    EXPECT_EQ(r.at("tca").as_object().at("status"), "Complete");
    EXPECT_EQ(exec.tca.find(kBtc), nullptr);
    EXPECT_FALSE(exec.tickets.find(kBtc)->is_open());
    EXPECT_EQ(exec.monitor.completed, 1u);
    EXPECT_EQ(reports(3), (std::vector<std::string>{"TicketActivated", "TicketComplete", "TicketTca"}));

    // Without market state no completion test runs.
    handle(position(kEth, 3.0, 1));
    EXPECT_EQ(exec.positions.at(kEth).size, 3.0);
    // Size 0 closes the position.
    handle(position(kEth, 0.0, 2));
    EXPECT_FALSE(exec.positions.contains(kEth));
    EXPECT_EQ(capture.count("position closed", log::Level::Info), 1u);
}

// What `ticket query` shows of an open ticket is what its orders traded, as the venue counts it:
// never the binary remainder of a sum (0.01 + 0.019 is 0.029000000000000005), while digits
// finer than the lot, such as a fee in the base asset leaves, stay.
TEST_F(HandlerTest, AnOpenTicketShowsItsExecutedSizeWithoutABinaryRemainder) {
    struct Case {
        const char* name;
        std::vector<double> trades;  // signed: bought positive
        double shown;
    };
    const Case cases[] = {
        {"0.1 and 0.2", {0.1, 0.2}, 0.3},
        {"0.01 and 0.019", {0.01, 0.019}, 0.029},
        {"sold in parts", {-0.07, -0.02}, -0.09},
        {"finer than the lot", {0.0029996}, 0.0029996},
        {"a large holding", {60000000.1, 8374467.2}, 68374467.3},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "tkt_" + std::to_string(++n);
        open_ticket(id, kBtc, c.shown > 0 ? 1e9 : -1e9);
        int t = 0;
        for (double size : c.trades) {
            Order f = order(id + "-c", OrderStatus::PartiallyFilled, std::abs(size));
            f.side = size < 0 ? primitives::Side::Sell : primitives::Side::Buy;
            f.trade_id = id + "-t" + std::to_string(++t);
            handler::fill_tca(exec, f, utils::now_ms());
        }
        const auto r = record(id);
        EXPECT_EQ(r.at("status"), "OPEN");
        EXPECT_EQ(r.at("executed_position").to_number<double>(), c.shown);
        ASSERT_TRUE(exec.tickets.cancel_symbol(kBtc, utils::now_ms()));
    }
}

TEST_F(HandlerTest, BalancesByUpdateAndSnapshot) {
    const primitives::Asset usdt("usdt"), btc("btc"), eth("eth");
    handle(ev::BalanceUpdate{usdt, Balance{10.0, 5}});
    handle(ev::BalanceUpdate{usdt, Balance{11.0, 4}});  // older
    EXPECT_EQ(exec.wallet_balances.at(usdt).amount, 10.0);
    handle(ev::BalanceUpdate{usdt, Balance{0.0, 5}});  // equal time is taken; zero removes
    EXPECT_FALSE(exec.wallet_balances.contains(usdt));

    exec.wallet_balances[eth] = Balance{1.0, 1};
    exec.wallet_balances[btc] = Balance{2.0, 100};
    handle(ev::BalanceSnapshot{{{btc, Balance{3.0, 50}}, {usdt, Balance{0.0, 50}}}});
    // Not in the snapshot: a read from before the push that brought it says nothing of it, so it
    // goes only when two snapshots in a row leave it out.
    EXPECT_TRUE(exec.wallet_balances.contains(eth));
    handle(ev::BalanceSnapshot{{{btc, Balance{3.0, 50}}, {usdt, Balance{0.0, 50}}}});
    EXPECT_FALSE(exec.wallet_balances.contains(eth));
    EXPECT_EQ(exec.wallet_balances.at(btc).amount, 2.0);        // held is newer
    EXPECT_EQ(exec.wallet_balances.at(usdt).amount, 0.0);       // zero stored
    handle(ev::MarginBalanceSnapshot{{{usdt, Balance{7.0, 1}}}});
    EXPECT_EQ(exec.margin_balances.at(usdt).amount, 7.0);
}

// A held spot pair with no ticket starts a new ticket from its base balance where that balance is
// the venue's word as new as the holding or newer; an older balance, or a pair whose ticket is
// still there, keeps the holding.
TEST_F(HandlerTest, ASpotTicketStartsFromTheHoldingAsTheBalanceLeftIt) {
    struct Case {
        const char* name;
        std::int64_t balance_ms;
        bool ticketed;
        double start;
    };
    const Case cases[] = {
        {"a newer balance", 20, false, 0.61},
        {"a balance as new", 10, false, 0.61},
        {"an older balance", 5, false, 0.58},
        {"a ticketed pair", 20, true, 0.58},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto spot = make_exec(true);
        spot->positions[kBtc] = Position{0.58, 0.0, 10};
        spot->wallet_balances[kBtc.base] = Balance{0.61, c.balance_ms};
        if (c.ticketed) {
            market_state::MarketState m(instrument(kBtc, primitives::InstrumentKind::Spot));
            m.book_ticker = primitives::BookTicker{99.0, 101.0, 1.0, 1.0, std::nullopt, 1};
            spot->market.insert_or_assign(kBtc, std::move(m));
            primitives::IncomingTicket t{"tkt_s", kBtc, Strategy::MakerL2, 1.0, 300000, utils::now_ms()};
            auto outcome = spot->tickets.add_ticket(t, spot->positions, spot->market);
            ASSERT_NE(std::get_if<ticket_manager::add::Activate>(&outcome), nullptr);
        }
        handler::seed_spot_holdings(*spot, {kBtc}, utils::now_ms());
        EXPECT_DOUBLE_EQ(spot->positions.at(kBtc).size, c.start);
    }
}

TEST_F(HandlerTest, PositionSnapshotKeepsTicketedAndSpotHeldPositions) {
    open_ticket("tkt_1", kBtc, 1.0);
    exec.positions[kBtc] = Position{0.4, 100.0, 10};
    handle(ev::PositionSnapshot{{{kBtc, Position{0.3, 100.0, 20}}}});
    EXPECT_EQ(exec.positions.at(kBtc).size, 0.4);  // the stream keeps a ticketed position
    ASSERT_EQ(capture.count("position mismatch", log::Level::Warn), 1u);
    EXPECT_EQ(capture.find("position mismatch")[0].field("snapshot"), "0.3");

    // An unticketed position is taken from the snapshot; a position is dropped when two snapshots
    // in a row lack it (one read from before the push that opened it says nothing of it), a
    // ticketed one too: the venue lists no flat row.
    handle(ev::PositionSnapshot{{{kBtc, Position{0.3, 100.0, 20}}, {kEth, Position{2.0, 10.0, 20}}}});
    EXPECT_EQ(exec.positions.at(kEth).size, 2.0);
    handle(ev::PositionSnapshot{{}});
    EXPECT_TRUE(exec.positions.contains(kEth));
    EXPECT_TRUE(exec.positions.contains(kBtc));
    handle(ev::PositionSnapshot{{}});
    EXPECT_FALSE(exec.positions.contains(kEth));
    EXPECT_FALSE(exec.positions.contains(kBtc));

    // A spot account keeps a symbol whose base asset is still held.
    auto spot = make_exec(true);
    const Symbol a{"aaa", "usdt"}, b{"bbb", "usdt"};
    spot->wallet_balances[primitives::Asset("aaa")] = Balance{0.00000002, 1};
    spot->wallet_balances[primitives::Asset("bbb")] = Balance{0.00000001, 1};
    spot->positions[a] = Position{1.0, 0.0, 1};
    spot->positions[b] = Position{1.0, 0.0, 1};
    for (int i = 0; i < 2; ++i) handler::handle_event(*spot, ev::PositionSnapshot{{}});
    EXPECT_TRUE(spot->positions.contains(a));
    EXPECT_FALSE(spot->positions.contains(b));
}

// With the private stream down (refused at login, say), fills happen that no stream reports; the
// snapshots see them. Two snapshots in a row agreeing on a size the stream never reported move the
// ticketed position there, so the strategies stop trading on a stale one; a stream update or a
// changing snapshot in between keeps the stream's position.
TEST_F(HandlerTest, TicketedPositionFollowsSnapshotsWhenTheStreamStaysSilent) {
    struct Step {
        double snapshot;       // a snapshot's size, or NaN for a stream update of `stream` instead
        double stream = 0.0;
    };
    const double kStream = std::nan("");
    struct Case {
        const char* name;
        std::vector<Step> steps;
        double held;
        std::size_t taken;
    };
    const std::vector<Case> cases = {
        {"two agreeing snapshots", {{0.6}, {0.6}}, 0.6, 1},
        {"a stream update in between", {{0.6}, {kStream, 0.5}, {0.6}}, 0.5, 0},
        {"fills go on during the outage", {{0.6}, {0.7}, {0.7}}, 0.7, 1},
        {"an agreeing snapshot in between", {{0.6}, {0.4}, {0.6}}, 0.4, 0},
        {"one stale snapshot", {{0.6}}, 0.4, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        capture.clear();
        exec.positions.clear();
        exec.position_mismatches.clear();
        if (exec.tickets.find(kBtc) == nullptr) open_ticket("tkt_1", kBtc, 1.0);
        exec.positions[kBtc] = Position{0.4, 100.0, 10};
        std::int64_t ts = 20;
        for (const Step& step : c.steps) {
            ts += 20;
            if (std::isnan(step.snapshot)) {
                handle(ev::PositionUpdate{kBtc, Position{step.stream, 100.0, ts}});
            } else {
                handle(ev::PositionSnapshot{{{kBtc, Position{step.snapshot, 100.0, ts}}}});
            }
        }
        EXPECT_DOUBLE_EQ(exec.positions.at(kBtc).size, c.held);
        EXPECT_EQ(capture.count("position taken from snapshot", log::Level::Warn), c.taken);
    }
}

// A snapshot row the venue stamps no time on (0) cannot say whether it is older than a pushed
// position: an unticketed symbol's too goes through the two-snapshot rule instead of being
// skipped for good or taken at once over a push that may be newer. A timed row is skipped when
// older and taken when newer, as before.
TEST_F(HandlerTest, AnUnticketedPositionFollowsSnapshotsTheVenueStampsNoTimeOn) {
    handle(ev::PositionUpdate{kEth, Position{1.0, 10.0, 100}});
    handle(ev::PositionSnapshot{{{kEth, Position{3.0, 10.0, 0}}}});
    EXPECT_EQ(exec.positions.at(kEth).size, 1.0) << "one untimed snapshot may be older than the push";
    EXPECT_EQ(capture.count("position mismatch", log::Level::Warn), 1u);
    handle(ev::PositionUpdate{kEth, Position{2.0, 10.0, 120}});
    handle(ev::PositionSnapshot{{{kEth, Position{3.0, 10.0, 0}}}});
    EXPECT_EQ(exec.positions.at(kEth).size, 2.0) << "a push in between starts the count again";
    handle(ev::PositionSnapshot{{{kEth, Position{3.0, 10.0, 0}}}});
    EXPECT_EQ(exec.positions.at(kEth).size, 3.0);
    EXPECT_EQ(capture.count("position taken from snapshot", log::Level::Warn), 1u);

    // An untimed row that agrees keeps the push's time.
    handle(ev::PositionUpdate{kEth, Position{4.0, 10.0, utils::now_ms() + 1000}});
    const std::int64_t pushed = exec.positions.at(kEth).update_ts_ms;
    handle(ev::PositionSnapshot{{{kEth, Position{4.0, 10.0, 0}}}});
    EXPECT_EQ(exec.positions.at(kEth).update_ts_ms, pushed);

    handle(ev::PositionSnapshot{{{kEth, Position{5.0, 10.0, pushed - 1}}}});
    EXPECT_EQ(exec.positions.at(kEth).size, 4.0) << "older than the push";
    handle(ev::PositionSnapshot{{{kEth, Position{5.0, 10.0, pushed + 1}}}});
    EXPECT_EQ(exec.positions.at(kEth).size, 5.0) << "newer: taken at once";

    // Nothing held: an untimed row is taken as it comes. Held from an untimed row, it cannot tell
    // which of the two is older either (a read answered late): two rows in a row must agree.
    const Symbol sol{"sol", "usdt"};
    handle(ev::PositionSnapshot{{{kEth, Position{5.0, 10.0, pushed + 1}}, {sol, Position{7.0, 1.0, 0}}}});
    EXPECT_EQ(exec.positions.at(sol).size, 7.0);
    handle(ev::PositionSnapshot{{{kEth, Position{5.0, 10.0, pushed + 1}}, {sol, Position{8.0, 1.0, 0}}}});
    EXPECT_EQ(exec.positions.at(sol).size, 7.0);
    handle(ev::PositionSnapshot{{{kEth, Position{5.0, 10.0, pushed + 1}}, {sol, Position{8.0, 1.0, 0}}}});
    EXPECT_EQ(exec.positions.at(sol).size, 8.0);
}

TEST_F(HandlerTest, OpenOrdersSnapshotCancelsUnknownOrdersOnTheExchange) {
    exec.orders.track_zombie(order("mine", OrderStatus::New), order_manager::clock_ms());
    sent();
    primitives::OpenOrder stranger;
    stranger.symbol = kBtc;
    stranger.client_order_id = "stranger";
    for (const bool paused : {false, true}) {
        SCOPED_TRACE(paused);
        capture.clear();
        exec.paused = paused;
        handle(ev::OpenOrdersSnapshot{{stranger}});
        EXPECT_EQ(sent(), paused ? std::vector<std::string>{} : std::vector<std::string>{"Cancel stranger"});
        EXPECT_EQ(capture.count("zombie order on exchange", log::Level::Warn), paused ? 0u : 1u);
        EXPECT_EQ(exec.orders.find("stranger"), nullptr);  // not adopted
        ASSERT_EQ(capture.count("tracked order missing from snapshot", log::Level::Warn), 1u);
        EXPECT_EQ(capture.find("tracked order missing from snapshot")[0].field("coid"), "mine");
    }
}

TEST_F(HandlerTest, InstrumentsFeesFundingAndEquity) {
    add_symbol(kEth, 9.0, 11.0);
    events::InstrumentMap listed{{kBtc, instrument(kBtc)}, {Symbol{"sol", "usdt"}, instrument(Symbol{"sol", "usdt"})}};
    listed.at(kBtc).tick_size = 0.5;
    handle(ev::InstrumentInfoSnapshot{listed});
    EXPECT_FALSE(exec.market.contains(kEth));
    EXPECT_EQ(exec.market.at(kBtc).instrument_info.tick_size, 0.5);
    EXPECT_TRUE(exec.market.at(kBtc).book_ticker);  // kept
    EXPECT_FALSE(exec.market.at(Symbol{"sol", "usdt"}).book_ticker);
    EXPECT_EQ(capture.count("symbol delisted!", log::Level::Info), 1u);
    EXPECT_EQ(capture.count("new symbol listed", log::Level::Info), 1u);

    handle(ev::FeeRateSnapshot{{0.0005, 0.0002}});
    EXPECT_EQ(exec.tca.fee_rates()->maker, 0.0002);
    handle(ev::FundingFeeSnapshot{{{kBtc, -0.12, primitives::Asset("usdt"), 1'700'000'000'000, "t1"}}});
    ASSERT_EQ(capture.count("funding fee settled", log::Level::Info), 1u);
    EXPECT_EQ(capture.find("funding fee settled")[0].field("record.tran_id"), "t1");
    handle(ev::TotalEquityUpdate{1234.5});
    EXPECT_EQ(exec.total_equity, 1234.5);
}

}  // namespace
}  // namespace corvanite::ticket_executor::test::handler_frame_test

namespace corvanite::ticket_executor::test::handler_frame_test {
namespace {

// The real strategy states behind the frame: the maker places its first child on a tick.
TEST_F(HandlerTest, TheMakerRunsThroughTheFrame) {
    exec.strategies = std::make_unique<StrategyStates>();
    open_ticket("tkt_1", kBtc, 1.0);
    exec.strategies->ensure(Strategy::MakerL2);
    handle(ev::TimeTick{events::TickLevel::Ms100});
    ASSERT_EQ(exec.orders.size(), 1u);
    const auto& placed = exec.orders.orders().begin()->second.request;
    EXPECT_EQ(placed.symbol, kBtc);
    EXPECT_EQ(placed.side, primitives::Side::Buy);
    EXPECT_EQ(placed.time_in_force, primitives::TimeInForce::PostOnly);
}

// The maker's child outlives its ticket: after the ticket completed, the maker state is kept
// and keeps sweeping until the child, older than 60 s, is canceled; then it goes.
TEST_F(HandlerTest, ACompletedTicketCancelsTheChildItLeftBehindAndCountsItsLastFill) {
    runtime::TestClock clock;
    exec.strategies = std::make_unique<StrategyStates>();
    open_ticket("tkt_1", kBtc, 1.0);
    exec.strategies->ensure(Strategy::MakerL2);
    handle(ev::TimeTick{events::TickLevel::Ms100});
    ASSERT_EQ(exec.orders.size(), 1u);
    const std::string child = exec.orders.orders().begin()->first;
    exec.orders.on_order_update(order(child, OrderStatus::New), order_manager::clock_ms());
    (void)sent();

    Order part = order(child, OrderStatus::PartiallyFilled, 0.999);
    handle(ev::OrderUpdate{std::make_unique<Order>(part)});
    (void)sent();
    handle(position(kBtc, 0.999, 5));  // the rest is below the minimum: the ticket completes
    ASSERT_FALSE(exec.tickets.find(kBtc)->is_open());
    // Its child goes at once, and the ticket is reported once the child is closed.
    EXPECT_EQ(sent(), std::vector<std::string>{"Cancel " + child});
    EXPECT_EQ(record("tkt_1").at("status"), "OPEN");
    // The child filled a little more before the cancel reached it; the position shows it later.
    Order last = order(child, OrderStatus::Canceled, 0.9995);
    last.last_executed_size = 0.0005;
    last.last_update_ts_ms = 2;
    handle(ev::OrderUpdate{std::make_unique<Order>(last)});
    EXPECT_EQ(record("tkt_1").at("status"), "COMPLETE");
    EXPECT_NEAR(record("tkt_1").at("executed_position").to_number<double>(), 0.9995, 1e-12);
    handle(ev::TimeTick{events::TickLevel::Ms100});
    EXPECT_FALSE(exec.strategies->contains(Strategy::MakerL2));
}

}  // namespace
}  // namespace corvanite::ticket_executor::test::handler_frame_test

namespace corvanite::ticket_executor::test::handler_frame_test {
namespace {

// Before the branch the position map still holds the old size; paused, the check is skipped.
TEST_F(HandlerTest, PreEventChecksSeeTheOldStateAndVerdictsMerge) {
    exec.risk_checks.emplace();
    exec.risk_checks->push_back(risk_manager::UnauthorizedPosition{});
    exec.risk_checks->push_back(risk_manager::EventLoop{std::nullopt, 100});
    exec.positions[kEth] = Position{1.0, 10.0, 1};
    EXPECT_EQ(handle(ev::PositionUpdate{kEth, Position{2.0, 10.0, 2}}).msg,
              "unauthorized position change on Symbol { base: Asset(\"eth\"), quote: Asset(\"usdt\") }: 1 → 2");
    EXPECT_EQ(exec.positions.at(kEth).size, 2.0);
    // An Alert and a Restart on one event: the Restart.
    exec.risk_checks->push_back(risk_manager::UnauthorizedPosition{});
    const RiskAction a = handle(ev::LatencySample{utils::now_ms() - 10'000});
    EXPECT_EQ(a.kind, RiskAction::Restart);
    exec.paused = true;
    EXPECT_EQ(handle(ev::PositionUpdate{kEth, Position{3.0, 10.0, 3}}), RiskAction::none());
}

class SlowStrategies final : public FakeStrategies {
public:
    using FakeStrategies::FakeStrategies;
    void step(Strategy kind, StrategyInputs& in, const ExecutorEvent& event) override {
        FakeStrategies::step(kind, in, event);
        std::this_thread::sleep_for(120ms);
    }
};

TEST_F(HandlerTest, SlowHandlingIsReported) {
    open_ticket("tkt_1", kBtc, 1.0);
    exec.strategies = std::make_unique<SlowStrategies>(strategy_log);
    exec.strategies->ensure(Strategy::MakerL2);
    handle(ev::TimeTick{});
    ASSERT_EQ(capture.count("event processing took too long", log::Level::Warn), 1u);
    EXPECT_GE(std::stoll(capture.find("event processing took too long")[0].field("elapsed_ms")), 101);
}

// The record's loop: requests and events through the real hooks, and the stop's cancels.
TEST_F(HandlerTest, TheRecordRunsItsOwnLoop) {
    exec.trading_logger.reset();  // no grace wait
    daemon_record("tkt_1");
    EventLoop loop = bind_loop(exec);
    loop.settings.start_clock_threads = false;
    loop.settings.start_signal_thread = false;
    loop.settings.cancel_wait = 0ms;
    exec.orders.track_zombie(order("z", OrderStatus::New), order_manager::clock_ms());
    auto [reply_tx, reply_rx] = runtime::oneshot<events::RpcReply>();
    auto params = events::make_json(
        json_text::parse(R"({"ticket_id":"tkt_1","symbol":"BTCUSDT","target_position":1})").value());
    exec.event_tx.send(ev::RpcRequest{events::rpc::TicketPlace{params, std::move(reply_tx)}});
    exec.event_tx.send(book(kBtc, 99.0, 101.0));
    exec.event_tx.send(ev::Shutdown{});
    EXPECT_EQ(run_loop(std::move(loop)), events::ExitReason::Shutdown);
    auto reply = reply_rx.recv();
    ASSERT_TRUE(reply && *reply);
    EXPECT_EQ(json_text::compact(***reply), R"({"ticket_id":"tkt_1","status":"NEW"})");
    EXPECT_EQ(record("tkt_1").at("status"), "OPEN");
    EXPECT_EQ(capture.count("flushing cancel commands"), 1u);
    EXPECT_TRUE(exec.orders.find("z")->cancel_pending());
}

}  // namespace
}  // namespace corvanite::ticket_executor::test::handler_frame_test
