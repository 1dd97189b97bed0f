// The daemon's requests, tickets arriving as events, pause mode and the tick duties.
#include "tests/engine/handler_fixture.hpp"

#include <map>

#include <boost/json/value.hpp>

#include "exchange_lib/json_text/json_text.hpp"
#include "tests/support/temp_env.hpp"

namespace corvanite::ticket_executor::test::handler_requests_test {
namespace {

namespace rpc = events::rpc;
using events::TickLevel;

struct Reply {
    events::RpcReplyReceiver rx;
    boost::json::value get() {
        auto r = rx.recv();
        if (!r || !*r) return nullptr;
        return ***r;
    }
    // The error text of an answer that is an error, else "".
    std::string error() {
        auto r = rx.recv();
        return r && !*r ? r->error() : std::string();
    }
};

class RequestTest : public HandlerTest {
protected:
    // Sends the request with its params and returns the reply.
    template <class R>
    boost::json::value ask(std::string_view params_json) {
        auto [tx, rx] = runtime::oneshot<events::RpcReply>();
        if constexpr (std::is_same_v<R, rpc::TicketPlace> || std::is_same_v<R, rpc::TicketCancel>) {
            auto params = events::make_json(json_text::parse(params_json).value());
            handler::handle_rpc_request(exec, R{params, std::move(tx)}, utils::now_ms());
        } else {
            handler::handle_rpc_request(exec, R{std::move(tx)}, utils::now_ms());
        }
        return Reply{std::move(rx)}.get();
    }
    boost::json::value place(std::string_view id, std::string_view extra) {
        daemon_record(std::string(id));
        return ask<rpc::TicketPlace>(std::string(R"({"ticket_id":")") + std::string(id) + R"(")" + std::string(extra) +
                                     "}");
    }
    // The value a placement is refused for, as the daemon passes it on ("" for none).
    std::string place_refused(std::string_view id, std::string_view extra) {
        const auto reply = place(id, extra);
        const auto* why = reply.as_object().if_contains("invalid_params");
        if (why == nullptr) return "";
        EXPECT_EQ(reply.at("status"), "CANCEL");
        EXPECT_EQ(reply.at("cancel_reason"), "rejected");
        return std::string(why->as_string());
    }
};

// ---- placing -----------------------------------------------------------------------------------

TEST_F(RequestTest, PlaceReadsItsParametersAndActivates) {
    const auto reply = place("tkt_1", R"(,"symbol":"BTCUSDT","target_position":1,"time_constraint_ms":60000.0,"strategy":"twap")");
    EXPECT_EQ(json_text::compact(reply), R"({"ticket_id":"tkt_1","status":"NEW"})");
    const auto* entry = exec.tickets.find(kBtc);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->ticket.time_constraint_ms, 300000);  // a float counts as absent
    EXPECT_EQ(entry->ticket.strategy, Strategy::SignalTwap);
    EXPECT_EQ(entry->ticket.target_position, 1.0);
    EXPECT_TRUE(exec.strategies->contains(Strategy::SignalTwap));
    EXPECT_EQ(record("tkt_1").at("status"), "OPEN");
    EXPECT_EQ(reports(2), (std::vector<std::string>{"TicketActivated", "TicketNew"}));
    const auto created = report("TicketNew");
    EXPECT_EQ(created.at("time_constraint_ms"), 300000);
    EXPECT_EQ(created.at("strategy"), "twap");  // as received
    EXPECT_EQ(created.at("exchange"), "binance");

    // An unknown strategy text gives the maker; an integer time constraint is taken.
    add_symbol(kEth, 9.0, 11.0);
    place("tkt_2", R"(,"symbol":"ETHUSDT","target_position":5,"time_constraint_ms":86400000,"strategy":"MAKER")");
    EXPECT_EQ(exec.tickets.find(kEth)->ticket.strategy, Strategy::MakerL2);
    EXPECT_EQ(exec.tickets.find(kEth)->ticket.time_constraint_ms, 86400000);
}

TEST_F(RequestTest, PlaceRejectionsAndDeclines) {
    struct Case {
        const char* name;
        std::string params;
        std::string reply;
        std::string reason;  // of the record and the cancel report
    };
    const Case cases[] = {
        {"unknown symbol", R"(,"symbol":"NOPEUSDT","target_position":1)",
         R"({"ticket_id":"tkt","status":"CANCEL","cancel_reason":"rejected"})", "rejected"},
        {"not listed", R"(,"symbol":"ETHUSDT","target_position":1)",
         R"({"ticket_id":"tkt","status":"CANCEL","cancel_reason":"rejected"})", "rejected"},
        {"declined by the manager: too small", R"(,"symbol":"BTCUSDT","target_position":0.01)",
         R"({"ticket_id":"tkt","status":"CANCEL"})", "min_notional"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.clear();
        service.set_default(test_support::HttpResponse::json(200, "{}"));
        const auto reply = place("tkt", c.params);
        EXPECT_EQ(json_text::compact(reply), c.reply);
        EXPECT_EQ(record("tkt").at("status"), "CANCEL");
        EXPECT_EQ(record("tkt").at("cancel_reason"), c.reason.c_str());
        EXPECT_EQ(reports(2), (std::vector<std::string>{"TicketCancel", "TicketNew"}));
        EXPECT_EQ(report("TicketCancel").at("cancel_reason"), c.reason.c_str());
        EXPECT_EQ(exec.tickets.find(kBtc), nullptr);
    }
    EXPECT_EQ(capture.count("rpc: ticket declined", log::Level::Warn), 1u);
    EXPECT_FALSE(capture.find("rpc: ticket declined")[0].has_field("why"));

    // Listed but not quoted yet: the warning says so, since the same ticket would pass later.
    add_symbol(kEth, 0.0, 0.0);
    const auto reply = place("tkt_q", R"(,"symbol":"ETHUSDT","target_position":1)");
    EXPECT_EQ(json_text::compact(reply), R"({"ticket_id":"tkt_q","status":"CANCEL"})");
    EXPECT_EQ(record("tkt_q").at("cancel_reason"), "rejected");
    const auto declined = capture.find("rpc: ticket declined");
    ASSERT_EQ(declined.size(), 2u);
    EXPECT_EQ(declined[1].field("reason"), "Rejected");
    EXPECT_EQ(declined[1].field("why"), "no quote yet");
}

// A target no order could state (its size, lot count or value beyond a double's whole numbers)
// is refused naming the field, and opens no ticket that could never trade.
TEST_F(RequestTest, ATargetBeyondAnyOrderIsRefused) {
    // A spot pair, traded in lots of 0.00001.
    add_symbol(kEth, 2999.0, 3001.0, primitives::InstrumentKind::Spot);
    exec.market.at(kEth).instrument_info.lot_size = 0.00001;
    const struct {
        const char* symbol;
        const char* target;
        const char* said;
    } rows[] = {
        {"BTCUSDT", "1e308", "target_position 1e+308 is beyond any order: its value is not a finite number"},
        {"BTCUSDT", "-1.7e308", "target_position -1.7e+308 is beyond any order: its value is not a finite number"},
        {"BTCUSDT", "1e300",
         "target_position 1e+300 is beyond any order: 1e+303 lots of 0.001 to trade, more than an order states "
         "exactly (2^53)"},
        {"BTCUSDT", "1e19",
         "target_position 1e+19 is beyond any order: 1e+22 lots of 0.001 to trade, more than an order states "
         "exactly (2^53)"},
        {"ETHUSDT", "18446744073709551615",
         "target_position 18446744073709551616 is beyond any order: 1.844674407370955e+24 lots of 1e-05 to "
         "trade, more than an order states exactly (2^53)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.target);
        service.clear();
        service.set_default(test_support::HttpResponse::json(200, "{}"));
        EXPECT_EQ(place_refused("tkt_huge", std::string(R"(,"symbol":")") + row.symbol + R"(","target_position":)" +
                                                row.target),
                  row.said);
        EXPECT_EQ(record("tkt_huge").at("cancel_reason"), "rejected");
        EXPECT_EQ(reports(2), (std::vector<std::string>{"TicketCancel", "TicketNew"}));
        EXPECT_EQ(exec.tickets.open_count(), 0u);
    }
    const auto declined = capture.find("rpc: ticket declined", log::Level::Warn);
    ASSERT_EQ(declined.size(), std::size(rows));
    EXPECT_EQ(declined[0].field("why"), "target beyond any order");
    // As many lots as a double holds whole, or a large target that still has a value: the
    // manager's to judge.
    EXPECT_EQ(place("tkt_max", R"(,"symbol":"BTCUSDT","target_position":9007199254740.992)").at("status"), "NEW");
    EXPECT_EQ(place("tkt_big", R"(,"symbol":"ETHUSDT","target_position":1e6)").at("status"), "NEW");
}

// The daemon ended the record (a cancel counted it) while the placement was on its way; its
// cancel comes next. The ticket stops before it places anything, and the record keeps saying so.
TEST_F(RequestTest, APlacementWhoseRecordTheDaemonEndedStopsAtOnce) {
    daemon_record("tkt_1");
    table->update("tkt_1", [](boost::json::object& r) {
        r["status"] = "CANCEL";
        r["cancel_reason"] = "external";
    });
    const auto reply = ask<rpc::TicketPlace>(R"({"ticket_id":"tkt_1","symbol":"BTCUSDT","target_position":1})");
    EXPECT_EQ(json_text::compact(reply), R"({"ticket_id":"tkt_1","status":"NEW"})");
    EXPECT_EQ(record("tkt_1").at("status"), "CANCEL");
    EXPECT_EQ(exec.tickets.open_count(), 0u);
    EXPECT_TRUE(exec.closing.empty());
    // The daemon's own cancel finds nothing left to end.
    EXPECT_EQ(ask<rpc::TicketCancel>(R"({"symbol":"BTCUSDT"})"), (boost::json::value{{"ok", true}, {"canceled", 0}}));
    EXPECT_EQ(sent(), std::vector<std::string>{});
}

// The daemon stopped waiting (and told its caller the placement failed): it must not trade.
TEST_F(RequestTest, APlacementNobodyWaitsForIsDeclined) {
    daemon_record("tkt_1");
    auto [tx, rx] = runtime::oneshot<events::RpcReply>();
    rx = events::RpcReplyReceiver();
    auto params = events::make_json(json_text::parse(R"({"ticket_id":"tkt_1","symbol":"BTCUSDT","target_position":1})").value());
    handler::handle_rpc_request(exec, rpc::TicketPlace{params, std::move(tx)}, utils::now_ms());
    EXPECT_EQ(exec.tickets.find(kBtc), nullptr);
    EXPECT_EQ(record("tkt_1").at("cancel_reason"), "rejected");
    EXPECT_EQ(reports(2), (std::vector<std::string>{"TicketCancel", "TicketNew"}));
}

// ---- canceling ---------------------------------------------------------------------------------

TEST_F(RequestTest, CancelByIdBySymbolOrAll) {
    add_symbol(kEth, 9.0, 11.0);
    const Symbol sol{"sol", "usdt"};
    add_symbol(sol, 19.0, 21.0);
    auto open_all = [&] {
        exec.tickets.entries_mut().clear();
        open_ticket("tkt_b", kBtc, 1.0);
        open_ticket("tkt_e", kEth, 5.0);
        open_ticket("tkt_s", sol, 5.0);
    };
    struct Case {
        const char* name;
        std::string params;
        std::uint64_t canceled;
        std::vector<std::string> closed;
    };
    const Case cases[] = {
        {"id wins over symbol", R"({"ticket_id":"tkt_e","symbol":"BTCUSDT"})", 1, {"tkt_e"}},
        {"symbol", R"({"symbol":"BTCUSDT"})", 1, {"tkt_b"}},
        {"unknown id", R"({"ticket_id":"tkt_x"})", 0, {}},
        {"unknown symbol", R"({"symbol":"NOPEUSDT"})", 0, {}},
        {"neither: every ticket", R"({})", 3, {"tkt_b", "tkt_e", "tkt_s"}},
        {"params not an object: every ticket", R"([1])", 3, {"tkt_b", "tkt_e", "tkt_s"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open_all();
        const auto reply = ask<rpc::TicketCancel>(c.params);
        EXPECT_EQ(reply, (boost::json::value{{"ok", true}, {"canceled", c.canceled}}));
        std::vector<std::string> closed;
        for (const auto& [s, e] : exec.tickets.entries())
            if (!e.is_open()) closed.push_back(e.ticket.ticket_id);
        std::sort(closed.begin(), closed.end());
        EXPECT_EQ(closed, c.closed);
        for (const auto& id : c.closed) EXPECT_EQ(record(id).at("cancel_reason"), "external");
    }
    open_all();
    EXPECT_EQ(ask<rpc::TicketCancelAll>(""), (boost::json::value{{"ok", true}, {"canceled", 3}}));
    EXPECT_EQ(ask<rpc::TicketCancelAll>(""), (boost::json::value{{"ok", true}, {"canceled", 0}}));
}

// A cancel the daemon answered before the executor saw it meets a placement that replaces the
// ticket it counted (the placement recorded first, so it reaches the executor first). Every ticket
// the cancel counted reads CANCEL with the cancel's reason, and its report says the same, whatever
// the executor did with it first; the one it did not count goes on.
TEST_F(RequestTest, ACancelsCountAgreesWithTheRecordsWhenAPlacementReplacesWhatItCounted) {
    struct Row {
        const char* name;
        std::string cancel;  // the params forwarded, or "all"
        bool counts_newcomer;
    };
    const Row rows[] = {
        {"by id", R"({"ticket_id":"tkt_old"})", false},
        {"by symbol", R"({"symbol":"BTCUSDT"})", true},
        {"by symbol and entry", R"({"symbol":"BTCUSDT","exchange":"binance"})", true},
        {"all", "all", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        exec.tickets = ticket_manager::TicketManager{};
        table->clear();
        place("tkt_old", R"(,"symbol":"BTCUSDT","target_position":1)");
        ASSERT_EQ(record("tkt_old").at("status"), "OPEN");
        ASSERT_TRUE(service.wait_for_requests(2));
        service.clear();
        service.set_default(test_support::HttpResponse::json(200, "{}"));

        // The daemon: the newcomer recorded and sent, then the cancel's marks (and its count).
        daemon_record("tkt_new");
        std::vector<std::string> counted{"tkt_old"};
        if (row.counts_newcomer) counted.push_back("tkt_new");
        for (const auto& id : counted) {
            table->update(id, [](boost::json::object& r) {
                r["status"] = "CANCEL";
                r["cancel_reason"] = "external";
            });
        }
        // The executor: the placement first, then the cancel, which finds nothing left to end.
        const auto placed = ask<rpc::TicketPlace>(R"({"ticket_id":"tkt_new","symbol":"BTCUSDT","target_position":2})");
        EXPECT_EQ(placed.at("superseded_ticket_id"), "tkt_old");
        const auto canceled = row.cancel == "all" ? ask<rpc::TicketCancelAll>("") : ask<rpc::TicketCancel>(row.cancel);
        EXPECT_EQ(canceled, (boost::json::value{{"ok", true}, {"canceled", 0}}));
        ASSERT_TRUE(exec.closing.empty());

        for (const auto& id : counted) {
            SCOPED_TRACE(id);
            EXPECT_EQ(record(id).at("status"), "CANCEL");
            // A client's cancel reads the same whoever wrote it last; never "superseded".
            EXPECT_EQ(record(id).at("cancel_reason"), "external");
        }
        if (!row.counts_newcomer) {
            EXPECT_EQ(record("tkt_new").at("status"), "OPEN");
            EXPECT_EQ(exec.tickets.find(kBtc)->ticket.ticket_id, "tkt_new");
        }
        // The service hears each counted ticket's end as its record says it.
        const auto cancels = [&] {
            std::map<std::string, boost::json::value> said;
            for (const auto& r : service.requests()) {
                const auto body = json_text::parse(r.body).value().as_object();
                if (body.at("type") != "TicketCancel") continue;
                said[std::string(body.at("ticket_id").as_string())] = body.at("cancel_reason");
            }
            return said;
        };
        EXPECT_TRUE(test_support::eventually([&] { return cancels().size() == counted.size(); }));
        for (const auto& [id, reason] : cancels()) EXPECT_EQ(reason, record(id).at("cancel_reason")) << id;
    }
}

// Orders resting for a canceled ticket go with it, and only that symbol's.
TEST_F(RequestTest, CancelTakesTheTicketsRestingOrdersWithIt) {
    add_symbol(kEth, 9.0, 11.0);
    open_ticket("tkt_b", kBtc, 1.0);
    open_ticket("tkt_e", kEth, 5.0);
    order_manager::OrderContext placing(exec.orders, exec.api, true);
    placing.place_order({"cb", kBtc, primitives::TimeInForce::PostOnly, 1.0, 100.0, primitives::Side::Buy, false});
    placing.place_order({"ce", kEth, primitives::TimeInForce::PostOnly, 1.0, 10.0, primitives::Side::Buy, false});
    exec.orders.on_order_update(order("cb", OrderStatus::New), order_manager::clock_ms());
    exec.orders.on_order_update(order("ce", OrderStatus::New, 0.0, kEth), order_manager::clock_ms());
    (void)sent();

    EXPECT_EQ(ask<rpc::TicketCancel>(R"({"ticket_id":"tkt_e"})"), (boost::json::value{{"ok", true}, {"canceled", 1}}));
    EXPECT_EQ(sent(), std::vector<std::string>{"Cancel ce"});
    EXPECT_EQ(ask<rpc::TicketCancelAll>(""), (boost::json::value{{"ok", true}, {"canceled", 1}}));
    EXPECT_EQ(sent(), std::vector<std::string>{"Cancel cb"});
}

// A ticket that replaces another on its symbol (maker by taker here) cancels the replaced
// ticket's resting orders at once, whether it arrives as an event or as a placement; so
// does a ticket canceled by the service.
TEST_F(RequestTest, ReplacedAndCanceledTicketsTakeTheirOrdersWithThem) {
    enum class How { NewTicketEvent, Placement, CancelEvent };
    for (How how : {How::NewTicketEvent, How::Placement, How::CancelEvent}) {
        SCOPED_TRACE(static_cast<int>(how));
        exec.tickets = ticket_manager::TicketManager{};
        exec.orders = order_manager::OrderManager{};
        open_ticket("tkt_maker", kBtc, 1.0);
        order_manager::OrderContext placing(exec.orders, exec.api, true);
        placing.place_order({"child", kBtc, primitives::TimeInForce::PostOnly, 0.2, 100.0, primitives::Side::Buy, false});
        exec.orders.on_order_update(order("child", OrderStatus::New), order_manager::clock_ms());
        (void)sent();

        switch (how) {
            case How::NewTicketEvent:
                daemon_record("tkt_taker");
                handle(ev::NewTicket{{"tkt_taker", kBtc, Strategy::SignalTwap, 1.0, 300000, utils::now_ms() + 1}});
                break;
            case How::Placement:
                place("tkt_taker", R"(,"symbol":"BTCUSDT","target_position":1,"strategy":"taker")");
                break;
            case How::CancelEvent: handle(ev::CancelTicket{"tkt_maker", kBtc}); break;
        }
        if (how != How::CancelEvent) {
            EXPECT_EQ(exec.tickets.find(kBtc)->ticket.ticket_id, "tkt_taker");
        }
        EXPECT_EQ(sent(), std::vector<std::string>{"Cancel child"});
        EXPECT_TRUE(exec.orders.find("child")->cancel_pending());
    }
}

// ---- positions, NAV, stop ----------------------------------------------------------------------

TEST_F(RequestTest, PositionsNavAndShutdown) {
    exec.positions[kBtc] = Position{2.0, 90.0, 7};
    exec.positions[kEth] = Position{0.0, 0.0, 8};  // no market entry
    auto list = ask<rpc::PositionList>("").as_object().at("positions").as_array();
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
        return a.as_object().at("symbol").as_string() < b.as_object().at("symbol").as_string();
    });
    EXPECT_EQ(json_text::compact(list),
              R"([{"symbol":"BTCUSDT","size":2.0,"entry_price":90.0,"update_ts_ms":7},)"
              R"({"symbol":"ethusdt","size":0.0,"entry_price":0.0,"update_ts_ms":8}])");

    // Computed: 100 usdt + 1 btc-quoted... and the futures position's profit at mid 100.
    exec.wallet_balances[primitives::Asset("usdt")] = primitives::Balance{100.0, 1};
    exec.wallet_balances[primitives::Asset("zzz")] = primitives::Balance{5.0, 1};  // no price: nothing
    exec.margin_balances[primitives::Asset("usdc")] = primitives::Balance{50.0, 1};
    EXPECT_EQ(json_text::compact(ask<rpc::Nav>("")),
              R"({"nav":170.0,"wallet_balance":100.0,"margin_value":50.0,"unrealized_pnl":20.0})");
    exec.total_equity = 1000.0;
    EXPECT_EQ(json_text::compact(ask<rpc::Nav>("")),
              R"({"nav":1000.0,"wallet_balance":1000.0,"margin_value":0.0,"unrealized_pnl":0.0})");

    EXPECT_EQ(ask<rpc::Shutdown>(""), (boost::json::value{{"ok", true}}));
    EXPECT_TRUE(exec.shutdown.is_set());
    // The daemon answers these itself: the request is dropped.
    auto [tx, rx] = runtime::oneshot<events::RpcReply>();
    handler::handle_rpc_request(exec, rpc::Status{std::move(tx)}, utils::now_ms());
    EXPECT_FALSE(rx.recv().has_value());
}

// ---- tickets as events, pause mode ---------------------------------------------------------------

TEST_F(RequestTest, TicketsAsEvents) {
    daemon_record("tkt_1");
    handle(ev::NewTicket{{"tkt_1", kBtc, Strategy::MakerL2, 1.0, 300000, utils::now_ms()}});
    EXPECT_EQ(record("tkt_1").at("status"), "OPEN");
    handle(ev::CancelTicket{"tkt_other", kBtc});  // wrong id: nothing
    EXPECT_TRUE(exec.tickets.find(kBtc)->is_open());
    handle(ev::CancelTicket{"tkt_1", kBtc});
    EXPECT_EQ(record("tkt_1").at("cancel_reason"), "external");

    handle(ev::NewTicket{{"tkt_small", kBtc, Strategy::MakerL2, 0.01, 300000, utils::now_ms()}});
    EXPECT_EQ(capture.count("ticket declined", log::Level::Warn), 1u);
    EXPECT_EQ(reports(4), (std::vector<std::string>{"TicketActivated", "TicketCancel", "TicketCancel", "TicketTca"}));
}

TEST_F(RequestTest, PauseModeCancelsOrdersAndTicketsAndRefusesNewOnes) {
    exec.risk_checks.emplace();
    exec.risk_checks->push_back(risk_manager::UnauthorizedPosition{{1, 2}});
    open_ticket("tkt_1", kBtc, 1.0);
    exec.orders.track_zombie(order("c1", OrderStatus::New), order_manager::clock_ms());
    exec.orders.on_order_update(order("c1", OrderStatus::New), order_manager::clock_ms());
    order_manager::OrderContext(exec.orders, exec.api, true)
        .place_order({"c2", kBtc, primitives::TimeInForce::PostOnly, 1.0, 100.0, primitives::Side::Buy, false});
    exec.orders.on_order_update(order("c2", OrderStatus::New), order_manager::clock_ms());
    // c1 is an adopted order with its cancel already sent; c2 is ours.
    handle(ev::PauseStateSnapshot{true});
    handle(ev::PauseStateSnapshot{true});  // once only
    EXPECT_TRUE(exec.paused);
    EXPECT_EQ(capture.count("entering pause mode", log::Level::Info), 1u);
    EXPECT_EQ(capture.find("entering pause mode")[0].target, "System");
    EXPECT_EQ(sent(), std::vector<std::string>{"Cancel c2"});
    // Like every ending ticket, it waits for its orders to close.
    EXPECT_EQ(record("tkt_1").at("status"), "OPEN");
    handle(ev::OrderUpdate{std::make_unique<Order>(order("c1", OrderStatus::Canceled))});
    handle(ev::OrderUpdate{std::make_unique<Order>(order("c2", OrderStatus::Canceled))});
    EXPECT_EQ(record("tkt_1").at("cancel_reason"), "paused");

    // The open ticket's own reports are in before the next part counts what is sent.
    ASSERT_TRUE(test_support::wait_until([&] {
        bool cancel = false, tca = false;
        for (const auto& r : service.requests()) {
            cancel = cancel || r.body.find(R"("type":"TicketCancel")") != std::string::npos;
            tca = tca || r.body.find(R"("type":"TicketTca")") != std::string::npos;
        }
        return cancel && tca;
    }));

    // While paused: refused at once, reported as canceled.
    service.clear();
    service.set_default(test_support::HttpResponse::json(200, "{}"));
    handle(ev::NewTicket{{"tkt_2", kEth, Strategy::MakerL2, 1.0, 300000, utils::now_ms()}});
    EXPECT_EQ(capture.count("rejecting ticket while paused", log::Level::Info), 1u);
    std::vector<primitives::PersistedTicket> restored(3);
    for (int i = 0; i < 3; ++i) restored[i].ticket = {"tkt_r" + std::to_string(i), kBtc, Strategy::MakerL2, 1.0, 1, 1};
    handle(ev::TicketSnapshot{restored});
    EXPECT_EQ(reports(4), (std::vector<std::string>{"TicketCancel", "TicketCancel", "TicketCancel", "TicketCancel"}));
    for (const auto& r : service.requests()) EXPECT_NE(r.body.find(R"("cancel_reason":"paused")"), std::string::npos);
    EXPECT_EQ(exec.tickets.find(kEth), nullptr);

    const int accounts = adapter().calls->refresh_account.load();
    handle(ev::PauseStateSnapshot{false});
    EXPECT_FALSE(exec.paused);
    EXPECT_EQ(capture.count("exiting pause mode", log::Level::Info), 1u);
    EXPECT_EQ(adapter().calls->refresh_account.load(), accounts + 1);
    EXPECT_EQ(adapter().calls->refresh_open_orders.load(), 1);
    EXPECT_TRUE(std::get<risk_manager::UnauthorizedPosition>(exec.risk_checks->at(0)).change_times.empty());
}

TEST_F(RequestTest, HealthNotices) {
    exec.receiver.start_watching();
    handle(ev::TicketReceiverUnhealthy{1});  // an old stamp still respawns
    EXPECT_EQ(capture.count("ticket receiver unhealthy, respawning", log::Level::Warn), 1u);
    EXPECT_FALSE(exec.receiver.watcher_dead());
    handle(ev::WsApiDisconnected{0, 7});
    ASSERT_EQ(capture.count("ws api connection disconnected", log::Level::Warn), 1u);
    EXPECT_EQ(capture.find("ws api connection disconnected")[0].field("conn_idx"), "0");
}

// ---- ticks -------------------------------------------------------------------------------------

TEST_F(RequestTest, FundingWindowIsThePreviousWholeMinute) {
    handler::on_time_tick(exec, TickLevel::Minute, 1'700'000'123'456);
    std::lock_guard lock(adapter().calls->mutex);
    ASSERT_EQ(adapter().calls->funding_ranges.size(), 1u);
    EXPECT_EQ(adapter().calls->funding_ranges[0], (api_module::MsRange{1'700'000'040'000, 1'700'000'099'999}));
}

TEST_F(RequestTest, StaleCancelsAreSentAgainAfterMoreThanASecond) {
    runtime::TestClock clock;
    exec.orders.track_zombie(order("z", OrderStatus::New), order_manager::clock_ms());
    clock.advance(1000ms);
    handler::on_time_tick(exec, TickLevel::Ms100, utils::now_ms());
    EXPECT_TRUE(sent().empty());
    clock.advance(1ms);
    handler::on_time_tick(exec, TickLevel::Ms100, utils::now_ms());
    EXPECT_EQ(sent(), std::vector<std::string>{"Cancel z"});
    handler::on_time_tick(exec, TickLevel::Ms10, utils::now_ms());  // no duty
    clock.advance(5000ms);
    handler::on_time_tick(exec, TickLevel::Ms10, utils::now_ms());
    EXPECT_TRUE(sent().empty());
}

TEST_F(RequestTest, ExpiryMarksTheRecordAndKeepsItsStatus) {
    open_ticket("tkt_1", kBtc, 1.0, Strategy::MakerL2, 60000);
    handler::on_time_tick(exec, TickLevel::Seconds5, utils::now_ms() + 61'000);
    auto r = record("tkt_1");
    EXPECT_EQ(r.at("status"), "OPEN");
    EXPECT_EQ(r.at("is_expired"), true);
    EXPECT_TRUE(exec.tickets.find(kBtc)->is_open());
    EXPECT_TRUE(exec.tca.find(kBtc)->is_expired);
    EXPECT_EQ(exec.monitor.expired, 1u);
    EXPECT_EQ(capture.count("ticket expired", log::Level::Info), 1u);
    EXPECT_EQ(reports(2), (std::vector<std::string>{"TicketActivated", "TicketExpired"}));
}

// An order the venue has not acknowledged within 5 s: a live executor keeps it (its request may
// still reach the venue, its acknowledgement may be riding a private stream that is down) and
// places nothing more on its symbol meanwhile; it does not cancel it, and only its lookup is asked
// (a "not known" then means "not yet"); a dry-run one never sent it, and it leaves the table.
TEST_F(RequestTest, AnUnacknowledgedOrderWaitsForItsRequestsEnd) {
    runtime::TestClock clock;
    for (const bool live : {true, false}) {
        SCOPED_TRACE(live);
        exec.live = live;
        exec.unknown_fate.clear();
        sent();
        const std::size_t lookups = adapter().calls->lookups.size();
        exec.orders.track_order({"lost", kBtc, primitives::TimeInForce::PostOnly, 1.0, 100.0, primitives::Side::Buy,
                                 false},
                                order_manager::clock_ms());
        clock.advance(4000ms);
        handler::on_time_tick(exec, TickLevel::Second, utils::now_ms());
        EXPECT_NE(exec.orders.find("lost"), nullptr);
        EXPECT_FALSE(exec.orders.placements_held(kBtc));
        EXPECT_TRUE(sent().empty());
        clock.advance(1500ms);
        handler::on_time_tick(exec, TickLevel::Second, utils::now_ms());
        EXPECT_EQ(exec.orders.find("lost") != nullptr, live);
        EXPECT_EQ(exec.orders.placements_held(kBtc), live);
        EXPECT_TRUE(sent().empty());
        EXPECT_EQ(adapter().calls->lookups.size(), lookups + (live ? 1 : 0));
    }
}

TEST_F(RequestTest, AnHourTickRunsEveryDutyInOrder) {
    runtime::TestClock clock;
    log::add_directive("executor=debug");
    open_ticket("tkt_1", kBtc, 1.0, Strategy::MakerL2, 60000);
    // On another symbol: a done ticket waits for its own symbol's live orders.
    exec.orders.track_zombie(order("z", OrderStatus::New, 0.0, kEth), order_manager::clock_ms());
    exec.orders.track_order({"old", kEth, primitives::TimeInForce::PostOnly, 1.0, 100.0, primitives::Side::Buy, false},
                            order_manager::clock_ms());
    clock.advance(6000ms);
    exec.positions[kBtc] = Position{1.0, 100.0, 1};  // at the target: the 30 s sweep completes it
    capture.clear();
    handler::on_time_tick(exec, TickLevel::Hour, utils::now_ms() + 61'000);
    log::reset_filter();

    std::vector<std::string> lines;
    for (const auto& e : capture.events()) {
        if (e.message != "open orders snapshot") lines.push_back(e.message);
    }
    const std::vector<std::string> expected = {
        "placement unanswered, its symbol waits for the answer",  // 1 s: the unacknowledged order
        "ticket expired",             // 5 s
        "time tick",                  // 30 s
        "ticket completed",           // 30 s completion sweep
        "hourly order stats",         // last
    };
    std::vector<std::string> seen;
    for (const auto& l : lines)
        if (std::find(expected.begin(), expected.end(), l) != expected.end()) seen.push_back(l);
    EXPECT_EQ(seen, expected);
    // 100 ms: the stale cancel; the unacknowledged order's request may still be on its way.
    EXPECT_EQ(sent(), (std::vector<std::string>{"Cancel z"}));
    EXPECT_EQ(adapter().calls->refresh_account.load(), 1);
    EXPECT_EQ(adapter().calls->refresh_open_orders.load(), 1);
    EXPECT_EQ(adapter().calls->refresh_instruments.load(), 1);
    EXPECT_EQ(record("tkt_1").at("status"), "COMPLETE");
}

}  // namespace
}  // namespace corvanite::ticket_executor::test::handler_requests_test

namespace corvanite::ticket_executor::test::handler_requests_test {
namespace {

boost::asio::awaitable<void> park(std::shared_ptr<runtime::OneshotReceiver<int>> rx) { (void)co_await rx->async_recv(); }
boost::asio::awaitable<void> end_at_once() { co_return; }

// Stream tasks: the market streams' chunks are recorded and park; the user stream ends at once.
class UpkeepTest : public RequestTest {
protected:
    std::vector<std::vector<primitives::Instrument>> chunks;
    std::vector<std::shared_ptr<runtime::OneshotSender<int>>> keep;
    int user_spawns = 0;
    bool park_streams = true;

    void SetUp() override {
        exec.mkt_streams = mkt_stream_manager::MktStreamManager::new_scripted(
            io.ex(), exec.event_tx, 50, false, handler::market_instruments(exec.market), {},
            [this](const mkt_stream_manager::Executor& ex, const events::EventSender&, mkt_stream_manager::Family,
                   std::vector<primitives::Instrument> chunk) {
                chunks.push_back(std::move(chunk));
                if (!park_streams) return runtime::spawn(ex, end_at_once());
                auto [tx, rx] = runtime::oneshot<int>();
                keep.push_back(std::make_shared<runtime::OneshotSender<int>>(std::move(tx)));
                return runtime::spawn(ex, park(std::make_shared<runtime::OneshotReceiver<int>>(std::move(rx))));
            });
        exec.user_streams = user_stream_manager::UserStreamManager::new_scripted(
            user_stream_manager::ScriptedKind{[this](const user_stream_manager::Executor& ex, const events::EventSender&) {
                ++user_spawns;
                return runtime::spawn(ex, end_at_once());
            }},
            exec.event_tx, io.ex());
        chunks.clear();
    }
    void TearDown() override { exec.mkt_streams->abort_all_tasks(); }
};

TEST_F(UpkeepTest, InstrumentChangesRefreshTheMarketStreamsOnce) {
    handle(ev::InstrumentInfoSnapshot{{{kBtc, instrument(kBtc)}}});  // nothing new
    EXPECT_TRUE(chunks.empty());
    handle(ev::InstrumentInfoSnapshot{{{kBtc, instrument(kBtc)}, {kEth, instrument(kEth)}}});
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].size(), 2u);  // the whole list, not only the new symbol
}

TEST_F(UpkeepTest, DeadTasksAreRespawnedOnTheirTicks) {
    int respawned = 0;
    exec.signals.emplace(signal_manager::SignalManager(primitives::Exchange::BinanceFutures, 60'000));
    exec.signals->any_dead = [] { return true; };
    exec.signals->respawn_dead = [&] { ++respawned; };
    ASSERT_TRUE(test_support::eventually([&] { return exec.user_streams->task_finished(); }));
    const int users = user_spawns;

    handler::on_time_tick(exec, TickLevel::Seconds10, utils::now_ms());
    EXPECT_EQ(user_spawns, users + 1);
    EXPECT_EQ(capture.count("user data stream task died, respawning...", log::Level::Warn), 1u);
    EXPECT_EQ(capture.count("ticket receiver dead, respawning", log::Level::Warn), 1u);
    EXPECT_FALSE(exec.receiver.watcher_dead());
    EXPECT_EQ(capture.count("signal source(s) dead, respawning...", log::Level::Warn), 1u);
    EXPECT_EQ(respawned, 1);

    // Market streams are tested every 30 s: one dead chunk refreshes every instrument.
    add_symbol(kEth, 9.0, 11.0);
    exec.mkt_streams->core().lite_tasks.front().abort();
    ASSERT_TRUE(test_support::eventually([&] { return !exec.mkt_streams->all_tasks_running(); }));
    handler::on_time_tick(exec, TickLevel::Seconds30, utils::now_ms());
    EXPECT_EQ(capture.count("mkt stream connection(s) dead, refreshing...", log::Level::Warn), 1u);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].size(), 2u);
}

}  // namespace
}  // namespace corvanite::ticket_executor::test::handler_requests_test
