// The orders an executor sent, kept apart from the order table: bounded, and what leaves early
// is only what can bring no trade any more.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "exchange_lib/log/log.hpp"
#include "executor/sent_orders.hpp"
#include "tests/net/alloc_count.hpp"

namespace corvanite::sent_orders::sent_orders_test {
namespace {

using primitives::Order;
using primitives::OrderStatus;

const primitives::Symbol kBtc{"btc", "usdt"};
const primitives::Symbol kEth{"eth", "usdt"};

NewSentOrder sent(std::string_view coid, const primitives::Symbol& s, std::int64_t at, std::string_view ticket = "tkt") {
    return NewSentOrder{coid, s, primitives::Side::Buy, primitives::TimeInForce::PostOnly, 1.0, ticket, at};
}

Order word(const std::string& coid, OrderStatus status, double filled) {
    Order o;
    o.client_order_id = coid;
    o.order_id = "o-" + coid;
    o.size = 1.0;
    o.status = std::move(status);
    o.filled_size = filled;
    o.info_source = primitives::InfoSource::WebSocket;
    return o;
}

std::vector<std::string> ticket_orders(const SentOrders& orders, std::string_view ticket) {
    std::vector<std::string> out;
    orders.for_each_of_ticket(ticket, [&](const SentOrder& o) { out.emplace_back(o.client_order_id); });
    return out;
}

TEST(SentOrders, KeepsWhatMayStillTradeAndForgetsWhatCannot) {
    SentOrders orders(3);
    orders.note_sent(sent("a", kBtc, 100));
    orders.note_sent(sent("b", kEth, 200));
    orders.note_venue_word(word("a", OrderStatus::New, 0.0), 150);
    ASSERT_NE(orders.find_by_order_id("o-a"), nullptr);
    EXPECT_EQ(orders.find_by_order_id("o-a")->client_order_id, "a");

    // Ended untraded, or refused: nothing of it can come any more.
    orders.note_venue_word(word("b", OrderStatus::Canceled, 0.0), 300);
    EXPECT_FALSE(orders.contains("b"));
    EXPECT_EQ(orders.find_by_order_id("o-b"), nullptr);
    orders.note_sent(sent("r", kEth, 300));
    orders.note_refused("r");
    EXPECT_FALSE(orders.contains("r"));
    // A reply to a cancel may leave the filled size out: that order stays.
    orders.note_sent(sent("x", kEth, 300));
    Order reply = word("x", OrderStatus::Canceled, 0.0);
    reply.info_source = primitives::InfoSource::CancelOrderApi;
    orders.note_venue_word(reply, 300);
    EXPECT_TRUE(orders.contains("x"));
    orders.note_refused("x");
    // Ended after a trade: kept, a read-back may still bring the trade; not read after its end.
    orders.note_venue_word(word("a", OrderStatus::Canceled, 0.4), 400);
    ASSERT_TRUE(orders.contains("a"));
    EXPECT_EQ(orders.find("a")->filled, 0.4);
    EXPECT_EQ(orders.symbols_since(400), std::vector<primitives::Symbol>{kBtc});
    EXPECT_TRUE(orders.symbols_since(401).empty());
    // "Filled" without a size (Kraken's end-of-order push): the whole order traded.
    orders.note_sent(sent("f", kEth, 400));
    Order filled = word("f", OrderStatus::Filled, 0.0);
    filled.size = 0.0;
    orders.note_venue_word(filled, 400);
    ASSERT_TRUE(orders.contains("f"));
    EXPECT_EQ(orders.find("f")->filled, 1.0);
    orders.note_refused("f");

    // Past the capacity the oldest leaves first, its venue id with it.
    orders.note_sent(sent("c", kEth, 500));
    orders.note_sent(sent("d", kEth, 600));
    orders.note_sent(sent("e", kEth, 700));
    EXPECT_FALSE(orders.contains("a"));
    EXPECT_EQ(orders.find_by_order_id("o-a"), nullptr);
    EXPECT_EQ(orders.size(), 3u);
    // And past the lookback.
    orders.forget_sent_before(650);
    EXPECT_FALSE(orders.contains("c"));
    EXPECT_FALSE(orders.contains("d"));
    EXPECT_TRUE(orders.contains("e"));
}

// A re-note keeps the first record (its ticket); a ticket's orders come in sending order and
// leave with the orders; the symbols of a read-back follow the orders still held.
TEST(SentOrders, TicketsAndSymbolsFollowTheOrdersHeld) {
    SentOrders orders(8);
    EXPECT_TRUE(orders.note_sent(sent("a1", kBtc, 100, "tkt_a")));
    EXPECT_TRUE(orders.note_sent(sent("b1", kEth, 110, "tkt_b")));
    EXPECT_TRUE(orders.note_sent(sent("a2", kBtc, 120, "tkt_a")));
    EXPECT_TRUE(orders.note_sent(sent("n1", kEth, 125, "")));
    EXPECT_FALSE(orders.note_sent(sent("a1", kEth, 130, "tkt_b")));
    EXPECT_EQ(orders.find("a1")->ticket_id, "tkt_a");
    EXPECT_EQ(orders.find("a1")->symbol, kBtc);
    EXPECT_TRUE(orders.find("n1")->ticket_id.empty());
    EXPECT_TRUE(orders.note_sent(sent("a3", kBtc, 140, "tkt_a")));
    EXPECT_EQ(ticket_orders(orders, "tkt_a"), (std::vector<std::string>{"a1", "a2", "a3"}));
    EXPECT_EQ(ticket_orders(orders, "tkt_b"), std::vector<std::string>{"b1"});
    EXPECT_TRUE(ticket_orders(orders, "tkt_c").empty());

    // The middle one, then the first, then the last.
    orders.note_venue_word(word("a2", OrderStatus::Canceled, 0.0), 150);
    EXPECT_EQ(ticket_orders(orders, "tkt_a"), (std::vector<std::string>{"a1", "a3"}));
    orders.note_refused("a1");
    EXPECT_EQ(ticket_orders(orders, "tkt_a"), std::vector<std::string>{"a3"});
    EXPECT_TRUE(orders.note_sent(sent("a4", kBtc, 160, "tkt_a")));
    EXPECT_EQ(ticket_orders(orders, "tkt_a"), (std::vector<std::string>{"a3", "a4"}));
    orders.note_refused("a4");
    orders.note_refused("a3");
    EXPECT_TRUE(ticket_orders(orders, "tkt_a").empty());

    // b1 and n1 on eth: both end after a trade, at 200 and 300; the eth symbol is read until
    // the later end, and no longer once both are gone.
    orders.note_venue_word(word("b1", OrderStatus::Filled, 1.0), 200);
    EXPECT_EQ(orders.symbols_since(1000), std::vector<primitives::Symbol>{kEth});  // n1 still works
    orders.note_venue_word(word("n1", OrderStatus::Filled, 1.0), 300);
    EXPECT_EQ(orders.symbols_since(300), std::vector<primitives::Symbol>{kEth});
    EXPECT_TRUE(orders.symbols_since(301).empty());
    orders.note_refused("n1");
    EXPECT_EQ(orders.symbols_since(200), std::vector<primitives::Symbol>{kEth});
    EXPECT_TRUE(orders.symbols_since(201).empty());
    // An order sent after its end time still counts by its sending (the clock stepped back).
    EXPECT_TRUE(orders.note_sent(sent("late", kBtc, 500)));
    orders.note_venue_word(word("late", OrderStatus::Filled, 1.0), 450);
    EXPECT_EQ(orders.symbols_since(500), std::vector<primitives::Symbol>{kBtc});
    EXPECT_TRUE(orders.symbols_since(501).empty());
}

// Venue ids: one moved to another order leaves the first; one longer than the room is still
// told apart from another of the same beginning, and reads as unknown.
TEST(SentOrders, VenueIdsOfAnyLength) {
    SentOrders orders;
    orders.note_sent(sent("a", kBtc, 100));
    orders.note_sent(sent("b", kBtc, 100));
    orders.note_order_id("a", "V1");
    orders.note_order_id("b", "V1");
    EXPECT_EQ(orders.find_by_order_id("V1")->client_order_id, "b");
    orders.note_order_id("b", "V2");
    EXPECT_EQ(orders.find_by_order_id("V1"), nullptr);
    EXPECT_EQ(orders.find_by_order_id("V2")->client_order_id, "b");
    orders.note_refused("a");  // its stale id is no longer in the index: b keeps V2
    EXPECT_EQ(orders.find_by_order_id("V2")->client_order_id, "b");

    const std::string head(IdText::kRoom, 'v');
    orders.note_order_id("b", head + "-one");
    EXPECT_EQ(orders.find_by_order_id(head + "-one")->client_order_id, "b");
    EXPECT_EQ(orders.find_by_order_id(head + "-two"), nullptr);
    EXPECT_EQ(orders.find_by_order_id(head), nullptr);
    EXPECT_TRUE(orders.find("b")->order_id.view().empty());

    // Our own ids are never longer than the room: one that is cannot be kept whole, and is not.
    log::Capture capture;
    const std::string ours = std::string(IdText::kRoom + 1, '7');
    EXPECT_FALSE(orders.note_sent(sent(ours, kBtc, 100)));
    EXPECT_FALSE(orders.contains(ours));
    EXPECT_FALSE(orders.note_sent(sent("c", kBtc, 100, ours)));
    EXPECT_TRUE(orders.note_sent(sent(std::string(IdText::kRoom, '7'), kBtc, 100, std::string(IdText::kRoom, 't'))));
    EXPECT_EQ(orders.size(), 2u);
    EXPECT_EQ(capture.at_least(log::Level::Warn).size(), 2u);
}

// Against a plain list of records kept as the rules say, over random notes, words, refusals and
// forgetting, past the capacity many times: every query answers alike.
TEST(SentOrders, AnswersAsAPlainListDoes) {
    struct Plain {
        std::string coid, oid, ticket;
        primitives::Symbol symbol;
        std::int64_t sent_ms;
        std::optional<std::int64_t> ended_ms;
    };
    constexpr std::size_t kCap = 64;
    SentOrders orders(kCap);
    std::vector<Plain> plain;  // in sending order
    const std::vector<primitives::Symbol> symbols{kBtc, kEth, {"sol", "usdt"}};
    std::mt19937 rng(7);
    std::int64_t now = 1000;
    int next_id = 0;
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const auto coid_of = [&] { return "c" + std::to_string(pick(next_id + 1)); };
    for (int step = 0; step < 20000; ++step) {
        now += pick(3) == 0 ? -1 : pick(4);  // the wall clock may step back
        const int what = pick(10);
        if (what < 4) {
            const std::string coid = pick(8) == 0 ? coid_of() : "c" + std::to_string(next_id++);
            const std::string ticket = pick(5) == 0 ? "" : "t" + std::to_string(pick(12));
            const auto& symbol = symbols[static_cast<std::size_t>(pick(3))];
            const bool kept = orders.note_sent(sent(coid, symbol, now, ticket));
            const bool held = std::any_of(plain.begin(), plain.end(), [&](const Plain& p) { return p.coid == coid; });
            ASSERT_EQ(kept, !held);
            if (!held) {
                plain.push_back({coid, "", ticket, symbol, now, std::nullopt});
                if (plain.size() > kCap) plain.erase(plain.begin());
            }
        } else if (what < 8) {
            const std::string coid = coid_of();
            const int kind = pick(4);
            Order o = word(coid, kind == 0 ? OrderStatus::New : kind == 1 ? OrderStatus::Canceled : OrderStatus::Filled,
                           kind == 1 && pick(2) == 0 ? 0.0 : 0.5);
            o.order_id = "v" + std::to_string(pick(next_id + 1));
            orders.note_venue_word(o, now);
            const auto it = std::find_if(plain.begin(), plain.end(), [&](const Plain& p) { return p.coid == coid; });
            if (it != plain.end()) {
                for (auto& p : plain)
                    if (p.oid == o.order_id) p.oid.clear();  // the id now names this order
                it->oid = o.order_id;
                if (kind == 1 && o.filled_size == 0.0) {
                    plain.erase(it);
                } else if (kind != 0 && !it->ended_ms) {
                    it->ended_ms = now;
                }
            }
        } else if (what == 8) {
            const std::string coid = coid_of();
            orders.note_refused(coid);
            std::erase_if(plain, [&](const Plain& p) { return p.coid == coid; });
        } else {
            const std::int64_t before = now - 20 - pick(40);
            orders.forget_sent_before(before);
            while (!plain.empty() && plain.front().sent_ms < before) plain.erase(plain.begin());
        }

        ASSERT_EQ(orders.size(), plain.size()) << step;
        if (step % 7 != 0) continue;
        for (const Plain& p : plain) {
            const SentOrder* o = orders.find(p.coid);
            ASSERT_NE(o, nullptr) << p.coid;
            EXPECT_EQ(o->ticket_id, p.ticket);
            EXPECT_EQ(o->symbol, p.symbol);
            EXPECT_EQ(o->ended_ms, p.ended_ms);
            if (!p.oid.empty()) {
                ASSERT_NE(orders.find_by_order_id(p.oid), nullptr) << p.oid;
                EXPECT_EQ(orders.find_by_order_id(p.oid)->client_order_id, p.coid);
            }
        }
        EXPECT_FALSE(orders.contains(coid_of() + "x"));
        const std::string ticket = "t" + std::to_string(pick(12));
        std::vector<std::string> want;
        for (const Plain& p : plain)
            if (p.ticket == ticket) want.push_back(p.coid);
        ASSERT_EQ(ticket_orders(orders, ticket), want) << step;
        const std::int64_t since = now - pick(60);
        std::set<primitives::Symbol> want_symbols;
        for (const Plain& p : plain)
            if (!(p.sent_ms < since && p.ended_ms && *p.ended_ms < since)) want_symbols.insert(p.symbol);
        const auto got = orders.symbols_since(since);
        ASSERT_EQ(std::set<primitives::Symbol>(got.begin(), got.end()), want_symbols) << step;
        EXPECT_EQ(got.size(), want_symbols.size());
    }
}

// An order the venue never confirmed marks its symbol until its venue id is known or it leaves;
// one the venue did not know ends and stays, its ticket's, until ended orders are let go.
TEST(SentOrders, UnconfirmedAndNotKnownOrders) {
    SentOrders orders(4);
    orders.note_sent(sent("u1", kBtc, 100, "tkt_u"));
    orders.note_sent(sent("u2", kBtc, 90, "tkt_u"));
    orders.note_sent(sent("e1", kEth, 120, "tkt_e"));
    EXPECT_FALSE(orders.has_unconfirmed(kBtc));
    orders.note_unconfirmed("u1");
    orders.note_unconfirmed("u2");
    orders.note_unconfirmed("u2");
    orders.note_unconfirmed("missing");
    EXPECT_TRUE(orders.has_unconfirmed(kBtc));
    EXPECT_FALSE(orders.has_unconfirmed(kEth));
    EXPECT_EQ(orders.unconfirmed_since(kBtc), 90);
    // The venue names one: its trades can be told by that id now.
    orders.note_order_id("u2", "o-u2");
    EXPECT_TRUE(orders.has_unconfirmed(kBtc));
    // The other ends not known: still marked, ended, kept with its ticket.
    orders.note_not_known("u1", 300);
    EXPECT_TRUE(orders.has_unconfirmed(kBtc));
    ASSERT_TRUE(orders.contains("u1"));
    EXPECT_TRUE(orders.find("u1")->not_known);
    EXPECT_EQ(orders.find("u1")->ended_ms, std::optional<std::int64_t>(300));
    EXPECT_EQ(orders.find("u1")->ticket_id, "tkt_u");
    EXPECT_EQ(ticket_orders(orders, "tkt_u"), (std::vector<std::string>{"u1", "u2"}));
    // A later word that it traded keeps it; forgotten at last past the capacity, it marks nothing.
    orders.note_venue_word(word("u1", OrderStatus::Filled, 1.0), 400);
    EXPECT_EQ(orders.find("u1")->filled, 1.0);
    orders.note_sent(sent("x1", kEth, 500));
    orders.note_sent(sent("x2", kEth, 510));
    EXPECT_FALSE(orders.contains("u1"));
    EXPECT_FALSE(orders.has_unconfirmed(kBtc));
    // A new one of the symbol counts from its own sending.
    orders.note_sent(sent("u3", kBtc, 600));
    orders.note_unconfirmed("u3");
    EXPECT_EQ(orders.unconfirmed_since(kBtc), 600);
    orders.note_refused("u3");
    EXPECT_FALSE(orders.has_unconfirmed(kBtc));
}

// Every order passes through here on the executor's loop: noting, telling, finding and
// forgetting one reach the heap never, at the capacity as below it.
TEST(SentOrders, AnOrderAllocatesNothing) {
    SentOrders orders(4096);
    std::vector<std::string> coids, oids, tickets;
    std::vector<Order> words;
    for (int i = 0; i < 3 * 4096; ++i) {
        coids.push_back("0x" + std::string(16, '0') + std::to_string(1'700'000'000'000'000'000LL + i).substr(3));
        oids.push_back("5f1c2a3b-0000-4c6d-8e9f-" + std::to_string(100'000'000'000LL + i));
        tickets.push_back("tkt_18" + std::to_string(i / 16));
        Order w = word(coids.back(), i % 3 == 0 ? OrderStatus::Canceled : OrderStatus::Filled, i % 3 == 0 ? 0.0 : 1.0);
        w.order_id = oids.back();
        words.push_back(std::move(w));
    }
    std::size_t worst = 0;
    for (std::size_t i = 0; i < coids.size(); ++i) {
        const std::size_t before = net_test::thread_allocations();
        orders.note_sent(sent(coids[i], i % 2 ? kBtc : kEth, static_cast<std::int64_t>(i), tickets[i]));
        orders.note_order_id(coids[i], oids[i]);
        const bool found = orders.find(coids[i]) != nullptr && orders.find_by_order_id(oids[i]) != nullptr;
        std::size_t n = 0;
        orders.for_each_of_ticket(tickets[i], [&](const SentOrder&) { ++n; });
        orders.note_venue_word(words[i], static_cast<std::int64_t>(i));
        orders.for_each_symbol_since(static_cast<std::int64_t>(i), [&](const primitives::Symbol&) { ++n; });
        orders.forget_sent_before(static_cast<std::int64_t>(i) - 8000);
        worst = std::max(worst, net_test::thread_allocations() - before);
        ASSERT_TRUE(found);
        ASSERT_GE(n, 1u);
    }
    EXPECT_EQ(worst, 0u);
    EXPECT_EQ(orders.size(), 4096u);
}

}  // namespace
}  // namespace corvanite::sent_orders::sent_orders_test
