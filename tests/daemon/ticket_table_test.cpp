// The ticket table's indexes against the records they index: every query answered from an
// index must agree with a walk over all records, after any sequence of writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <boost/json.hpp>

#include "exchange_lib/utils/text.hpp"
#include "executor/ticket_table.hpp"

namespace corvanite::ticket_table::test {
namespace {

namespace json = boost::json;
using Query = TicketTable::Query;

json::object record(std::string_view id, std::string_view status, std::string_view exchange, std::string_view symbol,
                    std::int64_t at) {
    return json::object{{"ticket_id", id},           {"status", status},          {"exchange", exchange},
                        {"symbol", symbol},          {"target_position", 1.5},   {"executed_position", 0.0},
                        {"last_update_time_ms", at}, {"cancel_reason", nullptr}};
}

std::optional<std::string_view> text(const json::object& o, std::string_view key) {
    const json::value* v = o.if_contains(key);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return std::string_view(v->get_string());
}

std::int64_t int_of(const json::object& o, std::string_view key, std::int64_t fallback = 0) {
    const json::value* v = o.if_contains(key);
    return v != nullptr && v->is_int64() ? v->get_int64() : fallback;
}

bool active(const json::object& r) { return text(r, "status") == "NEW" || text(r, "status") == "OPEN"; }

// The table's records walked one by one, in the order they were written (the tie-break).
class Model {
public:
    explicit Model(TicketTable& t) : table_(t) {}

    void written(const std::string& id) {
        std::erase(order_, id);
        order_.push_back(id);
    }
    void erased(const std::string& id) { std::erase(order_, id); }

    std::vector<std::pair<std::string, json::object>> all() const {
        std::vector<std::pair<std::string, json::object>> out;
        for (const auto& id : order_) out.emplace_back(id, table_.get(id).value());
        return out;
    }

    std::vector<json::value> newest(const Query& q, bool tca) const {
        std::vector<std::pair<std::int64_t, json::value>> picked;
        for (auto& [id, r] : all()) {
            const json::value* t = r.if_contains("tca");
            if (tca && (t == nullptr || !t->is_object())) continue;
            if (q.ticket_id && text(r, "ticket_id") != *q.ticket_id) continue;
            if (!tca && q.status && text(r, "status") != *q.status) continue;
            if (q.symbol && !(text(r, "symbol") && utils::iequals(*text(r, "symbol"), *q.symbol))) continue;
            const std::int64_t at = int_of(r, "last_update_time_ms");
            if (q.from_ms && at < *q.from_ms) continue;
            const std::int64_t to_at =
                tca ? at : int_of(r, "last_update_time_ms", std::numeric_limits<std::int64_t>::max());
            if (q.to_ms && to_at > *q.to_ms) continue;
            if (tca) picked.emplace_back(int_of(t->get_object(), "complete_ts_ms"), *t);
            else picked.emplace_back(at, r);
        }
        // Newest first; of equals the later written first.
        std::reverse(picked.begin(), picked.end());
        std::stable_sort(picked.begin(), picked.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        std::vector<json::value> out;
        for (auto& [k, v] : picked) {
            if (q.limit >= 0 && out.size() >= static_cast<std::size_t>(q.limit)) break;
            out.push_back(std::move(v));
        }
        return out;
    }

    std::size_t active_count() const {
        std::size_t n = 0;
        for (const auto& [id, r] : all()) n += active(r) ? 1 : 0;
        return n;
    }

    std::optional<std::string> candidate(std::string_view exchange, std::string_view symbol) const {
        std::optional<std::string> found;
        for (const auto& [id, r] : all()) {
            if (!active(r) || text(r, "exchange") != exchange) continue;
            if (!text(r, "symbol") || !utils::iequals(*text(r, "symbol"), symbol)) continue;
            if (text(r, "status") == "OPEN") return id;
            if (!found) found = id;
        }
        return found;
    }

    std::size_t matching_active(std::optional<std::string_view> exchange, std::optional<std::string_view> symbol) const {
        std::size_t n = 0;
        for (const auto& [id, r] : all()) {
            if (!active(r)) continue;
            if (exchange && text(r, "exchange") != *exchange) continue;
            if (symbol && !(text(r, "symbol") && utils::iequals(*text(r, "symbol"), *symbol))) continue;
            ++n;
        }
        return n;
    }

private:
    TicketTable& table_;
    std::vector<std::string> order_;
};

std::vector<std::string> ids_of(const std::vector<json::value>& v) {
    std::vector<std::string> out;
    for (const auto& r : v) out.emplace_back(r.as_object().at("ticket_id").as_string());
    return out;
}

// The queries every check asks, by the table and by the walk.
std::vector<Query> queries() {
    std::vector<Query> out;
    for (std::int64_t limit : {std::int64_t{-1}, std::int64_t{0}, std::int64_t{1}, std::int64_t{7}, std::int64_t{50}}) {
        out.push_back(Query{.limit = limit});
        out.push_back(Query{.status = "OPEN", .limit = limit});
        out.push_back(Query{.status = "CANCEL", .limit = limit});
        out.push_back(Query{.status = "COMPLETE", .symbol = "ethbtc", .limit = limit});
        out.push_back(Query{.symbol = "EthBtc", .limit = limit});
        out.push_back(Query{.symbol = "btcusdt", .from_ms = 1030, .limit = limit});
        out.push_back(Query{.from_ms = 1020, .to_ms = 1060, .limit = limit});
        out.push_back(Query{.status = "NEW", .to_ms = 1040, .limit = limit});
        out.push_back(Query{.ticket_id = "t7", .limit = limit});
        out.push_back(Query{.ticket_id = "t7", .status = "OPEN", .limit = limit});
        out.push_back(Query{.symbol = "SOLUSDT", .limit = limit});
    }
    return out;
}

void expect_agrees(const TicketTable& table, const Model& model) {
    for (const Query& q : queries()) {
        SCOPED_TRACE(testing::Message() << "limit " << q.limit << " status " << q.status.value_or("-") << " symbol "
                                        << q.symbol.value_or("-") << " from " << q.from_ms.value_or(-1) << " to "
                                        << q.to_ms.value_or(-1) << " id " << q.ticket_id.value_or("-"));
        const auto got = table.newest(q);
        const auto want = model.newest(q, false);
        ASSERT_EQ(ids_of(got), ids_of(want));
        // The records themselves, member for member and in member order.
        for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(json::serialize(got[i]), json::serialize(want[i]));
        Query tq = q;
        tq.status.reset();
        const auto tca = table.newest_tca(tq);
        const auto tca_want = model.newest(tq, true);
        ASSERT_EQ(tca.size(), tca_want.size());
        for (std::size_t i = 0; i < tca.size(); ++i) ASSERT_EQ(json::serialize(tca[i]), json::serialize(tca_want[i]));
    }
    EXPECT_EQ(table.active_count(), model.active_count());
}

TEST(TicketTableTest, WritesThroughUpdateMoveRecordsBetweenTheQueriesThatFindThem) {
    TicketTable table;
    Model model(table);
    auto add = [&](const std::string& id, std::string_view status, std::string_view symbol, std::int64_t at) {
        table.insert(id, record(id, status, "binance", symbol, at));
        model.written(id);
    };
    add("a", "OPEN", "ethbtc", 1000);
    add("b", "NEW", "ETHBTC", 1001);
    add("c", "OPEN", "BTCUSDT", 1002);
    add("d", "COMPLETE", "BTCUSDT", 1003);

    struct Step {
        const char* what;
        std::string id;
        std::function<void(json::object&)> write;
        std::vector<std::string> open;          // ticket.query status OPEN, newest first
        std::vector<std::string> ethbtc;        // ticket.query symbol ethbtc, newest first
        std::vector<std::string> newest_two;    // ticket.query limit 2
        std::size_t active;
        std::optional<std::string> replaced;    // a placement on binance EthBtc would replace
    };
    const std::vector<Step> steps = {
        {"nothing written yet", "a", [](json::object&) {}, {"c", "a"}, {"b", "a"}, {"d", "c"}, 3, "a"},
        {"the OPEN ticket finishes", "a",
         [](json::object& r) {
             r["status"] = "COMPLETE";
             r["last_update_time_ms"] = 1010;
         },
         {"c"}, {"a", "b"}, {"a", "d"}, 2, "b"},
        {"the NEW one is taken", "b",
         [](json::object& r) {
             r["status"] = "OPEN";
             r["last_update_time_ms"] = 1011;
         },
         {"b", "c"}, {"b", "a"}, {"b", "a"}, 2, "b"},
        {"an older time moves it back", "b", [](json::object& r) { r["last_update_time_ms"] = 999; },
         {"c", "b"}, {"a", "b"}, {"a", "d"}, 2, "b"},
        {"a time that is not an integer counts as 0", "c", [](json::object& r) { r["last_update_time_ms"] = "1020"; },
         {"b", "c"}, {"a", "b"}, {"a", "d"}, 2, "b"},
        {"the symbol rewritten in another case", "c", [](json::object& r) { r["symbol"] = "ethBTC"; },
         {"b", "c"}, {"a", "b", "c"}, {"a", "d"}, 2, "b"},
        {"a status in another case is not active", "b", [](json::object& r) { r["status"] = "open"; },
         {"c"}, {"a", "b", "c"}, {"a", "d"}, 1, "c"},
        {"the status removed", "c", [](json::object& r) { r.erase("status"); },
         {}, {"a", "b", "c"}, {"a", "d"}, 0, std::nullopt},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        ASSERT_TRUE(table.update(s.id, s.write));
        EXPECT_EQ(ids_of(table.newest(Query{.status = "OPEN", .limit = -1})), s.open);
        EXPECT_EQ(ids_of(table.newest(Query{.symbol = "ethbtc", .limit = -1})), s.ethbtc);
        EXPECT_EQ(ids_of(table.newest(Query{.limit = 2})), s.newest_two);
        EXPECT_EQ(table.active_count(), s.active);
        EXPECT_EQ(model.candidate("binance", "EthBtc"), s.replaced);
        EXPECT_EQ(table.insert_replacing("probe", record("probe", "NEW", "binance", "EthBtc", 0)), s.replaced);
        ASSERT_TRUE(table.erase("probe"));
    }
}

TEST(TicketTableTest, PlacementFindsTheOpenTicketOfTheInstrumentInAnyLetterCase) {
    struct Case {
        const char* what;
        std::vector<std::tuple<std::string, std::string, std::string, std::string>> records;  // id status entry symbol
        std::string exchange;
        std::string symbol;
        std::optional<std::string> replaced;
    };
    const std::vector<Case> cases = {
        {"none", {}, "binance", "ETHBTC", std::nullopt},
        {"same spelling", {{"a", "OPEN", "binance", "ETHBTC"}}, "binance", "ETHBTC", "a"},
        {"other case", {{"a", "OPEN", "binance", "ethbtc"}}, "binance", "ETHBTC", "a"},
        {"open before an older new", {{"a", "NEW", "binance", "ETHBTC"}, {"b", "OPEN", "binance", "EthBtc"}},
         "binance", "ethbtc", "b"},
        {"the oldest new", {{"a", "NEW", "binance", "ETHBTC"}, {"b", "NEW", "binance", "ethbtc"}}, "binance",
         "ETHBTC", "a"},
        {"another entry", {{"a", "OPEN", "binance-futures", "ETHBTC"}}, "binance", "ETHBTC", std::nullopt},
        {"the entry's own case counts", {{"a", "OPEN", "Binance", "ETHBTC"}}, "binance", "ETHBTC", std::nullopt},
        {"finished", {{"a", "COMPLETE", "binance", "ETHBTC"}, {"b", "CANCEL", "binance", "ETHBTC"}}, "binance",
         "ETHBTC", std::nullopt},
        {"another separator names another symbol", {{"a", "OPEN", "binance", "ETH-BTC"}}, "binance", "ETHBTC",
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TicketTable table;
        for (const auto& [id, status, entry, symbol] : c.records) table.insert(id, record(id, status, entry, symbol, 1));
        EXPECT_EQ(table.insert_replacing("new", record("new", "NEW", c.exchange, c.symbol, 2)), c.replaced);
        EXPECT_TRUE(table.contains("new"));
    }
}

TEST(TicketTableTest, EndingActiveTicketsCountsWhatItMarksAndNamesTheirEntries) {
    struct Case {
        const char* what;
        std::optional<std::string> exchange;
        std::optional<std::string> symbol;
        std::size_t count;
        std::set<std::string> entries;
    };
    const std::vector<Case> cases = {
        {"by symbol, any case", std::nullopt, "ETHBTC", 3, {"binance", "okx"}},
        {"by entry", "binance", std::nullopt, 3, {"binance"}},
        {"by entry and symbol", "binance", "ethbtc", 2, {"binance"}},
        {"no match", std::nullopt, "SOLUSDT", 0, {}},
        {"all", std::nullopt, std::nullopt, 5, {"binance", "okx"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TicketTable table;
        Model model(table);
        int n = 0;
        for (auto [status, entry, symbol] : std::vector<std::tuple<std::string, std::string, std::string>>{
                 {"OPEN", "binance", "ethbtc"},
                 {"NEW", "binance", "ETHBTC"},
                 {"OPEN", "okx", "EthBtc"},
                 {"COMPLETE", "binance", "ETHBTC"},
                 {"CANCEL", "okx", "ETHBTC"},
                 {"OPEN", "binance", "BTCUSDT"},
                 {"NEW", "okx", "BTCUSDT"},
             }) {
            const std::string id = "t" + std::to_string(n++);
            table.insert(id, record(id, status, entry, symbol, 1000 + n));
            model.written(id);
        }
        const auto before = model.all();
        ASSERT_EQ(model.matching_active(c.exchange, c.symbol), c.count);
        const auto ended = table.end_active(c.exchange, c.symbol, "external", 5000);
        EXPECT_EQ(ended.count, c.count);
        EXPECT_EQ(ended.entries, c.entries);
        EXPECT_EQ(model.matching_active(c.exchange, c.symbol), 0u);
        // Exactly the marked records changed, and each as a user's cancel.
        const auto after = model.all();
        std::size_t changed = 0;
        for (std::size_t i = 0; i < after.size(); ++i) {
            if (before[i].second == after[i].second) continue;
            ++changed;
            EXPECT_TRUE(active(before[i].second));
            EXPECT_EQ(after[i].second.at("status"), "CANCEL");
            EXPECT_EQ(after[i].second.at("cancel_reason"), "external");
            EXPECT_EQ(after[i].second.at("last_update_time_ms"), 5000);
        }
        EXPECT_EQ(changed, c.count);
        EXPECT_EQ(ids_of(table.newest(Query{.status = "CANCEL", .from_ms = 5000, .limit = -1})).size(), c.count);
        expect_agrees(table, model);
    }
}

// Any sequence of writes leaves every query answering what a walk over all records answers.
TEST(TicketTableTest, QueriesAgreeWithAWalkOverAllRecordsAfterRandomWrites) {
    TicketTable table;
    Model model(table);
    std::mt19937 rng(85);
    const std::vector<std::string> statuses = {"NEW", "OPEN", "OPEN", "COMPLETE", "CANCEL", "open"};
    const std::vector<std::string> symbols = {"ETHBTC", "ethbtc", "EthBtc", "BTCUSDT", "btcusdt", "BTC-USDT"};
    const std::vector<std::string> entries = {"binance", "okx"};
    auto pick = [&](const auto& v) { return v[rng() % v.size()]; };
    auto time = [&]() { return static_cast<std::int64_t>(1000 + rng() % 80); };  // many equal times
    std::vector<std::string> ids;
    for (int round = 0; round < 40; ++round) {
        for (int i = 0; i < 25; ++i) {
            const unsigned op = rng() % 10;
            if (op < 3 || ids.empty()) {
                const std::string id = "t" + std::to_string(rng() % 120);
                table.insert(id, record(id, pick(statuses), pick(entries), pick(symbols), time()));
                model.written(id);
                if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
                continue;
            }
            const std::string id = pick(ids);
            switch (op) {
                case 3: table.update(id, [&](json::object& r) { r["status"] = pick(statuses); }); break;
                case 4: table.update(id, [&](json::object& r) { r["last_update_time_ms"] = time(); }); break;
                case 5: table.update(id, [&](json::object& r) { r["symbol"] = pick(symbols); }); break;
                case 6:
                    table.update(id, [&](json::object& r) {
                        json::object tca{{"ticket_id", id}, {"slippage_bps", -1.25}};
                        if (rng() % 4 != 0) tca["complete_ts_ms"] = time();
                        r["tca"] = std::move(tca);
                    });
                    break;
                case 7:
                    table.erase(id);
                    model.erased(id);
                    std::erase(ids, id);
                    break;
                case 8: {
                    const std::string symbol = pick(symbols);
                    const std::size_t want = model.matching_active(std::nullopt, symbol);
                    EXPECT_EQ(table.end_active(std::nullopt, symbol, "user", time()).count, want);
                    break;
                }
                default: {
                    const std::string entry = pick(entries);
                    const std::string symbol = pick(symbols);
                    const auto want = model.candidate(entry, symbol);
                    const std::string fresh = "p" + std::to_string(round) + "_" + std::to_string(i);
                    EXPECT_EQ(table.insert_replacing(fresh, record(fresh, "NEW", entry, symbol, time())), want);
                    model.written(fresh);
                    ids.push_back(fresh);
                    break;
                }
            }
        }
        SCOPED_TRACE(round);
        expect_agrees(table, model);
        if (HasFatalFailure()) return;
    }
}

TEST(TicketTableTest, AFinishedRecordReadsBackAsWritten) {
    TicketTable table;
    json::object r = record("x", "OPEN", "binance", "BTCUSDT", 1000);
    r["init_position"] = nullptr;
    r["big"] = 18446744073709551615ull;
    r["neg"] = -7;
    r["zero"] = -0.0;
    r["tiny"] = 5e-324;
    r["flag"] = true;
    r["text"] = std::string("caf\xc3\xa9 \"quoted\"\n") + std::string(300, 'x');
    r["tca"] = json::object{{"fills", json::array{1, 2.5, "three", json::object{}, json::array{}}},
                            {"complete_ts_ms", 1500}};
    table.insert("x", r);
    ASSERT_TRUE(table.update("x", [](json::object& rec) { rec["status"] = "COMPLETE"; }));
    r["status"] = "COMPLETE";
    const auto back = table.get("x").value();
    EXPECT_EQ(json::serialize(back), json::serialize(r));
    EXPECT_TRUE(back.at("big").is_uint64());
    EXPECT_TRUE(back.at("zero").is_double());
    EXPECT_TRUE(std::signbit(back.at("zero").get_double()));
    // A write to a finished record lands where it would on the live one.
    ASSERT_TRUE(table.update("x", [](json::object& rec) { rec["executed_position"] = 1.5; }));
    r["executed_position"] = 1.5;
    EXPECT_EQ(json::serialize(table.get("x").value()), json::serialize(r));
    bool ended = false;
    EXPECT_TRUE(table.inspect("x", [&](const json::object& rec) { ended = rec.at("status") == "COMPLETE"; }));
    EXPECT_TRUE(ended);
    EXPECT_EQ(json::serialize(table.newest_tca(Query{}).at(0)), json::serialize(r.at("tca")));
}

}  // namespace
}  // namespace corvanite::ticket_table::test
