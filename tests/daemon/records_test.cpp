// Reading the ticket table: filters, newest-first ordering, the limit rule, TCA records.
#include "executor/daemon/methods.hpp"
#include "tests/daemon/fixture.hpp"

namespace corvanite::daemon::test {
namespace {

class RecordsTest : public ::testing::Test {
protected:
    void add(const std::string& id, std::string_view status, json::value last_update, json::value tca = {},
             std::string_view symbol = "BTCUSDT") {
        json::object r{{"ticket_id", id}, {"status", status}, {"exchange", "binance-futures"}, {"symbol", symbol},
                       {"last_update_time_ms", last_update}, {"cancel_reason", nullptr}};
        if (!tca.is_null()) r["tca"] = tca;
        state_->tickets->insert(id, std::move(r));
    }
    std::string ask(std::string_view line) {
        return runtime::block_on(io_.ex(), rpc_server::answer_line(line, state_));
    }
    // The ticket ids (or TCA ticket ids) of a query's answer, in answer order.
    std::vector<std::string> ids(std::string_view line, std::string_view list = "tickets") {
        std::vector<std::string> out;
        auto r = result_of(ask(line));
        for (const auto& t : r.at(list).as_array()) out.emplace_back(t.as_object().at("ticket_id").as_string());
        EXPECT_EQ(r.at("count").as_int64(), static_cast<std::int64_t>(out.size()));
        return out;
    }

    test_support::IoThreads io_{2};
    StatePtr state_ = std::make_shared<DaemonState>(public_config::PublicConfig{}, "/nonexistent", io_.ex(),
                                                    default_executor_runner());
};

TEST_F(RecordsTest, SortIsNewestFirstStableAndMissingKeysLast) {
    std::vector<json::value> v;
    for (auto [id, t] : std::vector<std::pair<std::string, json::value>>{
             {"a", 5}, {"b", 9}, {"c", "7"}, {"d", 9}, {"e", 1}, {"f", 2.5}, {"g", 18446744073709551615ull}}) {
        v.push_back(json::object{{"ticket_id", id}, {"last_update_time_ms", t}});
    }
    rpc_server::sort_by_last_update_time_ms(v);
    std::string order;
    for (const auto& r : v) order += r.as_object().at("ticket_id").as_string();
    EXPECT_EQ(order, "bdaecfg");
}

TEST_F(RecordsTest, TicketQueryFiltersAndLimits) {
    for (int i = 0; i < 120; ++i) {
        std::string id = "t";
        id += std::to_string(i);
        add(id, i % 2 ? "OPEN" : "COMPLETE", 1000 + i);
    }
    add("x", "open", 5000);
    EXPECT_EQ(ids(R"({"method":"ticket.query","id":1})").size(), 100u);
    EXPECT_EQ(ids(R"({"method":"ticket.query","id":1})").front(), "x");
    EXPECT_EQ(ids(R"({"method":"ticket.query","params":{"status":"open"},"id":1})"), std::vector<std::string>{"x"});
    EXPECT_EQ(ids(R"({"method":"ticket.query","params":{"status":"OPEN","limit":2},"id":1})"),
              (std::vector<std::string>{"t119", "t117"}));
    EXPECT_EQ(ids(R"({"method":"ticket.query","params":{"from_ms":1118,"to_ms":1119},"id":1})"),
              (std::vector<std::string>{"t119", "t118"}));
    EXPECT_EQ(ids(R"({"method":"ticket.query","params":{"limit":0},"id":1})").size(), 0u);
    EXPECT_EQ(ids(R"({"method":"ticket.query","params":{"limit":-1,"exchange":"nowhere"},"id":1})").size(), 121u);
    EXPECT_EQ(ids(R"({"method":"ticket.query","params":{"limit":2.5},"id":1})").size(), 100u);
    EXPECT_EQ(ids(R"({"method":"ticket.query","params":{"limit":"3"},"id":1})").size(), 100u);
    EXPECT_EQ(ids(R"({"method":"ticket.query","params":{"from_ms":"1118"},"id":1})").size(), 100u);
    EXPECT_EQ(ids(R"({"method":"ticket.query","params":{"ticket_id":"nope"},"id":1})").size(), 0u);
    // Active counts only exact NEW and OPEN.
    EXPECT_NE(ask(R"({"method":"system.status","id":1})").find(R"("active_tickets":60,)"), std::string::npos);
}

TEST_F(RecordsTest, TcaQueryReadsFinishedTicketsNewestFirst) {
    add("a", "COMPLETE", 100, json::object{{"ticket_id", "a"}, {"complete_ts_ms", 1000}});
    add("b", "COMPLETE", 300, json::object{{"ticket_id", "b"}, {"complete_ts_ms", 2000}});
    add("c", "COMPLETE", 200, json::object{{"ticket_id", "c"}});
    add("d", "CANCEL", 250, nullptr);
    state_->tickets->update("d", [](json::object& r) { r["tca"] = 5; });
    add("e", "OPEN", 400);
    EXPECT_EQ(ids(R"({"method":"tca.query","id":1})", "tca"), (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(ids(R"({"method":"tca.query","params":{"limit":1,"status":"OPEN"},"id":1})", "tca"),
              std::vector<std::string>{"b"});
    // The window is on the ticket's last update, both ends inclusive.
    EXPECT_EQ(ids(R"({"method":"tca.query","params":{"from_ms":100,"to_ms":200},"id":1})", "tca"),
              (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(ids(R"({"method":"tca.query","params":{"limit":0},"id":1})", "tca").size(), 0u);
}

TEST_F(RecordsTest, SymbolFiltersMatchTheSymbolInAnyLetterCaseAsPlacementDoes) {
    // Records keep the symbol as it was written when placed.
    add("lower", "OPEN", 100, {}, "ethbtc");
    add("upper", "NEW", 200, {}, "ETHBTC");
    add("okx", "OPEN", 300, {}, "BTC-USDT-SWAP");
    add("done", "COMPLETE", 50, json::object{{"ticket_id", "done"}, {"complete_ts_ms", 1}}, "EthBtc");
    struct Case {
        std::string symbol;
        std::vector<std::string> tickets;  // ticket.query's answer, newest first
        std::vector<std::string> tca;
    };
    const std::vector<Case> cases = {
        {"ETHBTC", {"upper", "lower", "done"}, {"done"}},
        {"ethbtc", {"upper", "lower", "done"}, {"done"}},
        {"eThBtC", {"upper", "lower", "done"}, {"done"}},
        {"btc-usdt-swap", {"okx"}, {}},
        // Placement takes the venue's own separators only: other spellings name nothing.
        {"ETH-BTC", {}, {}},
        {"BTCUSDTSWAP", {}, {}},
        {"ETH", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.symbol);
        const std::string params = R"({"symbol":")" + c.symbol + R"("})";
        EXPECT_EQ(ids(R"({"method":"ticket.query","params":)" + params + R"(,"id":1})"), c.tickets);
        EXPECT_EQ(ids(R"({"method":"tca.query","params":)" + params + R"(,"id":1})", "tca"), c.tca);
    }

    // A cancel by symbol in another case ends both active tickets of the pair and nothing else.
    const auto r = result_of(ask(R"({"method":"ticket.cancel","params":{"symbol":"EthBtc"},"id":1})"));
    EXPECT_EQ(r.at("canceled").as_int64(), 2);
    EXPECT_EQ(ids(R"({"method":"ticket.query","params":{"status":"CANCEL"},"id":1})"),
              (std::vector<std::string>{"upper", "lower"}));
    EXPECT_EQ(ids(R"({"method":"ticket.query","params":{"status":"OPEN"},"id":1})"), std::vector<std::string>{"okx"});
}

}  // namespace
}  // namespace corvanite::daemon::test
