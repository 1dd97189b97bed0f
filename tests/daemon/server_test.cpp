// The server in-process on a temporary socket, with stub executors.
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <regex>
#include <thread>

#include "exchange_lib/log/log.hpp"
#include "tests/daemon/fixture.hpp"

namespace corvanite::daemon::test {
namespace {

std::string place_line(std::string_view params, int id = 1) {
    return R"({"jsonrpc":"2.0","method":"ticket.place","params":)" + std::string(params) + R"(,"id":)" +
           std::to_string(id) + "}";
}

const std::string kTimeConstraintRule = "time_constraint_ms must be whole milliseconds in 60000..86400000";
const std::string kNotAnObject = "-32602 params must be an object of named members, e.g. {\"symbol\": \"BTCUSDT\"}";

std::string error_of(const std::string& reply) {
    auto v = json_text::parse(reply);
    if (!v || !v->as_object().contains("error")) return "no error: " + reply;
    const auto& e = v->as_object().at("error").as_object();
    return std::to_string(e.at("code").as_int64()) + " " + std::string(e.at("message").as_string());
}

TEST_F(DaemonTest, StatusAnswersItsMembersInOrder) {
    // Entries in name order, whatever order the configuration's table keeps them in.
    start({{"okx-swap", false}, {"binance-futures", true}, {"kraken-spot", false}, {"aster-perp", false},
           {"deribit-perp", false}, {"bybit-spot", false}});
    wait_ready("binance-futures");
    const std::string got = call(R"({"jsonrpc":"2.0","method":"system.status","id":1})");
    const std::regex shape(
        R"(\{"jsonrpc":"2.0","result":\{"running":true,"pid":\d+,"exchanges":\["aster-perp","binance-futures","bybit-spot","deribit-perp","kraken-spot","okx-swap"\],"ready_exchanges":\["binance-futures"\],"active_tickets":0,"uptime_s":0,"version":"2\.2\.1","proxy":null\},"id":1\}\n)");
    EXPECT_TRUE(std::regex_match(got, shape)) << got;
}

TEST_F(DaemonTest, ShutdownAnswersOkStopsExecutorsAndRemovesTheSocket) {
    log::Capture logs;
    start({{"binance-futures", true}});
    wait_ready("binance-futures");
    EXPECT_EQ(call(R"({"method":"system.shutdown","id":9})"), "{\"jsonrpc\":\"2.0\",\"result\":{\"ok\":true},\"id\":9}\n");
    ASSERT_EQ(served_.wait_for(std::chrono::seconds(3)), std::future_status::ready);
    EXPECT_TRUE(served_.get().has_value());
    EXPECT_FALSE(std::filesystem::exists(sock()));
    EXPECT_EQ(book("binance-futures").count("RpcRequest::Shutdown"), 1u);
    EXPECT_EQ(logs.count("sent shutdown to executor"), 1u);
    EXPECT_EQ(logs.count("supervisor: done"), 1u);
    EXPECT_EQ(logs.count("daemon shutdown complete"), 1u);
    // The restart loop saw the latched request too: nothing is started again.
    EXPECT_EQ(logs.count("supervisor: spawning executor task"), 1u);
    // Nothing of the daemon is left waiting on its runtime: its tasks ended and let go of the state.
    const std::weak_ptr<DaemonState> left = state_;
    state_.reset();
    EXPECT_TRUE(test_support::eventually([&] { return left.expired(); }));
}

TEST_F(DaemonTest, PlacementChecksInOrder) {
    book("bybit-perp").mark_ready = false;
    start({{"binance-futures", true}, {"bybit-perp", true}});
    wait_ready("binance-futures");
    auto ok = [](std::string_view extra) {
        std::string s = R"({"exchange":"binance-futures","symbol":"BTCUSDT","strategy":"maker","target_position":1.5)";
        s += extra;
        s += '}';
        return s;
    };
    struct Row {
        std::string params;
        std::string error;  // empty: accepted
    } rows[] = {
        {"null", kNotAnObject},
        {R"(["binance-futures","BTCUSDT","maker",1.5])", kNotAnObject},
        {"{}", "-32602 missing exchange"},
        {R"({"exchange":"nowhere","symbol":"BTCUSDT"})", "-32602 exchange not configured: nowhere"},
        {R"({"exchange":"binance-futures"})", "-32602 missing symbol"},
        {R"({"exchange":"binance-futures","symbol":"BTCUSDT","strategy":"maker"})", "-32602 missing target_position"},
        {ok(R"(,"time_constraint_ms":59999)"), "-32602 " + kTimeConstraintRule},
        {ok(R"(,"time_constraint_ms":86400001)"), "-32602 " + kTimeConstraintRule},
        {R"({"exchange":"binance-futures","symbol":"BTCUSDT","strategy":"Maker","target_position":1,"time_constraint_ms":5})",
         "-32602 " + kTimeConstraintRule},
        {R"({"exchange":"binance-futures","symbol":"BTCUSDT","target_position":1})",
         "-32602 missing strategy: \"maker\", \"taker\" or \"twap\""},
        {R"({"exchange":"binance-futures","symbol":"BTCUSDT","strategy":"Maker","target_position":1})",
         "-32602 invalid strategy: Maker \u2014 must be \"maker\", \"taker\" or \"twap\""},
        {R"({"exchange":"bybit-perp","symbol":"BTCUSDT","strategy":"taker","target_position":1})",
         "-32000 bybit-perp not ready \u2014 executor still warming up; poll `system.status` until ready_exchanges "
         "contains it"},
        {R"({"exchange":"binance-futures","symbol":"DOGEUSDT","strategy":"twap","target_position":1})",
         "-32602 symbol DOGEUSDT not listed on binance-futures \u2014 use `corvanite check instrument <substring>` to "
         "discover the native symbol format"},
        {ok(R"(,"time_constraint_ms":60000)"), ""},
        {ok(R"(,"time_constraint_ms":86400000)"), ""},
        {R"({"exchange":"binance-futures","symbol":"ethbtc","strategy":"twap","target_position":-2})", ""},
    };
    for (const auto& row : rows) {
        const std::string got = call(place_line(row.params));
        if (row.error.empty()) {
            EXPECT_FALSE(result_of(got).empty()) << row.params << " -> " << got;
        } else {
            EXPECT_EQ(error_of(got), row.error) << row.params;
        }
    }
    // Without params at all, the first member is what is missing.
    EXPECT_EQ(error_of(call(R"({"method":"ticket.place","id":1})")), "-32602 missing exchange");
    // A long value is quoted by its first characters and its length, never whole.
    const std::string lots(100000, 'A');
    const std::string head(64, 'A');
    const std::string cut = "\u2026 (100000 bytes)";
    EXPECT_EQ(error_of(call(place_line(R"({"exchange":")" + lots + R"(","symbol":"BTCUSDT"})"))),
              "-32602 exchange not configured: " + head + cut);
    EXPECT_EQ(error_of(call(place_line(R"({"exchange":"binance-futures","symbol":")" + lots + R"(","strategy":"maker","target_position":1})"))),
              "-32602 symbol " + head + cut + " not listed on binance-futures \u2014 use `corvanite check instrument "
              "<substring>` to discover the native symbol format");
    EXPECT_EQ(error_of(call(place_line(R"({"exchange":"binance-futures","symbol":"BTCUSDT","strategy":")" + lots + R"(","target_position":1})"))),
              "-32602 invalid strategy: " + head + cut + " \u2014 must be \"maker\", \"taker\" or \"twap\"");
    // Cut on a character, never inside one.
    const std::string wide = std::string(63, 'a') + "\u00e9" + std::string(10, 'e');
    EXPECT_EQ(error_of(call(place_line(R"({"exchange":")" + wide + R"(","symbol":"BTCUSDT"})"))),
              "-32602 exchange not configured: " + std::string(63, 'a') + "\u2026 (75 bytes)");
    // Refused placements left nothing behind.
    EXPECT_EQ(state_->tickets->size(), 3u);
}

// Each value present but unusable is named with what it must be, whoever sent it; none falls back
// to a default or is called missing, and nothing is placed.
TEST_F(DaemonTest, EveryPlacementValueIsCheckedAndNamed) {
    start({{"binance-futures", true}});
    wait_ready("binance-futures");
    const std::map<std::string, std::string> base = {{"exchange", R"("binance-futures")"},
                                                     {"symbol", R"("BTCUSDT")"},
                                                     {"strategy", R"("maker")"},
                                                     {"target_position", "0.5"},
                                                     {"time_constraint_ms", "300000"}};
    auto with = [&](const std::string& member, const std::string& raw) {
        std::string s = "{";
        for (const auto& [k, v] : base) {
            if (s.size() > 1) s += ',';
            s += '"' + k + "\":" + (k == member ? raw : v);
        }
        return s + '}';
    };
    const std::string target = "-32602 target_position must be a finite number";
    const std::string tc = "-32602 " + kTimeConstraintRule;
    const std::string text_exchange = "-32602 exchange must be a string: an exchange entry name";
    const std::string text_symbol = "-32602 symbol must be a string: the venue's own symbol, e.g. BTCUSDT";
    const std::string text_strategy = "-32602 strategy must be a string: \"maker\", \"taker\" or \"twap\"";
    const struct {
        std::string member, raw, error;
    } rows[] = {
        {"target_position", "1e999", target},     {"target_position", "-1e999", target},
        {"target_position", R"("0.5")", target},  {"target_position", "null", target},
        {"target_position", "true", target},      {"target_position", "[1]", target},
        {"time_constraint_ms", "60000.5", tc},    {"time_constraint_ms", "1e20", tc},
        {"time_constraint_ms", "-5", tc},         {"time_constraint_ms", R"("300000")", tc},
        {"time_constraint_ms", "null", tc},       {"time_constraint_ms", "86400000.5", tc},
        {"time_constraint_ms", "18446744073709551615", tc},
        {"exchange", "123", text_exchange},       {"exchange", "null", text_exchange},
        {"symbol", "5", text_symbol},             {"symbol", R"(["BTCUSDT"])", text_symbol},
        {"strategy", "1", text_strategy},         {"strategy", "null", text_strategy},
    };
    for (const auto& row : rows) {
        const std::string params = with(row.member, row.raw);
        EXPECT_EQ(error_of(call(place_line(params))), row.error) << params;
    }
    EXPECT_EQ(state_->tickets->size(), 0u);
    EXPECT_EQ(book("binance-futures").count("RpcRequest::TicketPlace"), 0u);

    // Whole milliseconds written as a float are taken, and the executor gets the same integer.
    const auto placed = result(place_line(with("time_constraint_ms", "60000.0")));
    EXPECT_EQ(placed.at("time_constraint_ms"), 60000);
    const auto sent = book("binance-futures").requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(std::regex_search(sent[0], std::regex(R"("time_constraint_ms":60000[,}])"))) << sent[0];
}

// The executor turns the newcomer down (too small, say): the older ticket trades on, and every
// view of it says so.
TEST_F(DaemonTest, ADeclinedNewcomerLeavesTheOlderTicketAsItWas) {
    start({{"binance-futures", true}});
    wait_ready("binance-futures");
    const auto a = result(place_line(
        R"({"exchange":"binance-futures","symbol":"BTCUSDT","strategy":"maker","target_position":0.056})"));
    const std::string id_a(a.at("ticket_id").as_string());
    ASSERT_EQ(a.at("status"), "OPEN");

    book("binance-futures").place = StubBook::Place::Decline;
    const auto b = result(place_line(
        R"({"exchange":"binance-futures","symbol":"btcusdt","strategy":"maker","target_position":0.006})"));
    EXPECT_EQ(b.at("status"), "CANCEL");
    EXPECT_EQ(b.at("cancel_reason"), "min_notional");
    EXPECT_FALSE(b.contains("_superseded_ticket_id")) << json_text::compact(b);
    EXPECT_EQ(b.at("_note"), json::value("declined (min_notional): ticket " + id_a + " on btcusdt goes on unchanged"));

    const auto old = *state_->tickets->get(id_a);
    EXPECT_EQ(old.at("status"), "OPEN");
    EXPECT_TRUE(old.at("cancel_reason").is_null());
    const auto open = result(R"({"method":"ticket.query","params":{"status":"OPEN"},"id":1})");
    ASSERT_EQ(open.at("count"), 1);
    EXPECT_EQ(open.at("tickets").as_array()[0].at("ticket_id"), json::value(id_a));
    EXPECT_EQ(result(R"({"method":"system.status","id":1})").at("active_tickets"), 1);
    EXPECT_EQ(json_text::compact(result(R"({"method":"ticket.cancel","params":{"symbol":"BTCUSDT"},"id":1})")),
              R"({"ok":true,"canceled":1})");
    EXPECT_EQ(state_->tickets->get(id_a)->at("cancel_reason"), "external");

    // Taken by the executor, a newcomer supersedes the ticket it had open, and only that one.
    book("binance-futures").place = StubBook::Place::Accept;
    const auto c = result(place_line(
        R"({"exchange":"binance-futures","symbol":"BTCUSDT","strategy":"maker","target_position":1})"));
    EXPECT_FALSE(c.contains("_superseded_ticket_id"));
    const auto d = result(place_line(
        R"({"exchange":"binance-futures","symbol":"BTCUSDT","strategy":"maker","target_position":2})"));
    EXPECT_EQ(d.at("_superseded_ticket_id"), c.at("ticket_id"));
    EXPECT_FALSE(d.contains("_note"));
    EXPECT_EQ(state_->tickets->get(std::string(c.at("ticket_id").as_string()))->at("cancel_reason"), "superseded");
}

TEST_F(DaemonTest, PlacedTicketRecordAndSupersession) {
    start({{"binance-futures", true}, {"okx-swap", true}});
    wait_ready("binance-futures");
    wait_ready("okx-swap");
    book("binance-futures").place = StubBook::Place::Silent;  // keeps the record NEW: nothing rewrites it

    const std::string first = call(place_line(
        R"({"exchange":"binance-futures","symbol":"btcusdt","strategy":"maker","target_position":0.5,"ticket_id":"mine","x":1})"));
    EXPECT_EQ(error_of(first), "-32000 executor rejected ticket: executor timed out");
    // A ticket reported as failed is withdrawn from the executor too.
    EXPECT_TRUE(test_support::eventually([&] { return book("binance-futures").count("RpcRequest::TicketCancel(") == 1; }));
    const auto sent = book("binance-futures").requests();
    ASSERT_GE(sent.size(), 2u);
    EXPECT_NE(sent[0].find(R"("ticket_id":"tkt_)"), std::string::npos) << sent[0];  // the daemon id, in place
    EXPECT_NE(sent[0].find(R"("x":1})"), std::string::npos) << sent[0];          // other members travel on
    EXPECT_EQ(sent[0].find(R"("ticket_id":"mine")"), std::string::npos) << sent[0];
    EXPECT_EQ(state_->tickets->size(), 0u);

    book("binance-futures").place = StubBook::Place::Accept;
    const auto a = result(place_line(
        R"({"exchange":"binance-futures","symbol":"BTCUSDT","strategy":"maker","target_position":0.5})"));
    const std::string id_a(a.at("ticket_id").as_string());
    EXPECT_TRUE(std::regex_match(id_a, std::regex("^tkt_[0-9a-f]+$"))) << id_a;
    std::vector<std::string> keys;
    for (const auto& kv : a) keys.emplace_back(kv.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"ticket_id", "status", "exchange", "symbol", "strategy", "target_position",
                                              "init_position", "executed_position", "time_constraint_ms",
                                              "start_time_ms", "last_update_time_ms", "is_expired", "cancel_reason"}));
    EXPECT_EQ(a.at("status"), "OPEN");  // the executor's write shows in the reply
    EXPECT_EQ(a.at("time_constraint_ms"), 300000);
    EXPECT_TRUE(a.at("init_position").is_null());
    EXPECT_EQ(json_text::compact(a.at("executed_position")), "0.0");
    EXPECT_EQ(a.at("is_expired"), false);

    // Same entry and symbol: the first is superseded.
    const auto b = result(place_line(
        R"({"exchange":"binance-futures","symbol":"BTCUSDT","strategy":"taker","target_position":1})"));
    EXPECT_EQ(b.at("_superseded_ticket_id"), json::value(id_a));
    EXPECT_NE(b.at("ticket_id"), json::value(id_a));
    const auto old = *state_->tickets->get(id_a);
    EXPECT_EQ(old.at("status"), "CANCEL");
    EXPECT_EQ(old.at("cancel_reason"), "superseded");
    EXPECT_FALSE(old.contains("_superseded_ticket_id"));

    // Another entry, or another symbol: nothing superseded.
    const auto c = result(place_line(R"({"exchange":"okx-swap","symbol":"BTCUSDT","strategy":"taker","target_position":1})"));
    EXPECT_FALSE(c.contains("_superseded_ticket_id"));

    // A refused newcomer leaves the ticket it was to replace as it was.
    book("binance-futures").place = StubBook::Place::Refuse;
    const std::string id_b(b.at("ticket_id").as_string());
    const std::string refused = call(place_line(
        R"({"exchange":"binance-futures","symbol":"BTCUSDT","strategy":"taker","target_position":2})"));
    EXPECT_EQ(error_of(refused), "-32000 executor rejected ticket: risk says no");
    EXPECT_EQ(state_->tickets->get(id_b)->at("status"), "OPEN");
    EXPECT_TRUE(state_->tickets->get(id_b)->at("cancel_reason").is_null());
    EXPECT_EQ(state_->tickets->size(), 3u);
}

TEST_F(DaemonTest, SupersessionMatchesTheSymbolWhateverItsCase) {
    start({{"binance-spot", true}});
    wait_ready("binance-spot");
    const auto first = result(place_line(
        R"({"exchange":"binance-spot","symbol":"ethbtc","strategy":"maker","target_position":2})"));
    const std::string id_first(first.at("ticket_id").as_string());
    const auto second = result(place_line(
        R"({"exchange":"binance-spot","symbol":"ETHBTC","strategy":"taker","target_position":1})"));
    EXPECT_EQ(second.at("_superseded_ticket_id"), json::value(id_first));
    EXPECT_EQ(second.at("symbol"), "ETHBTC");
    const auto old = *state_->tickets->get(id_first);
    EXPECT_EQ(old.at("status"), "CANCEL");
    EXPECT_EQ(old.at("cancel_reason"), "superseded");
    EXPECT_EQ(old.at("symbol"), "ethbtc");
    // Only the same instrument: BTCUSDT on the same entry is left alone.
    const auto other = result(place_line(
        R"({"exchange":"binance-spot","symbol":"btcusdt","strategy":"taker","target_position":1})"));
    EXPECT_FALSE(other.contains("_superseded_ticket_id"));
    EXPECT_EQ(state_->tickets->get(std::string(second.at("ticket_id").as_string()))->at("status"), "OPEN");
}

TEST_F(DaemonTest, PlacementWithoutRouteIsKeptAsRejected) {
    start({{"binance-futures", true}});
    wait_ready("binance-futures");
    auto route = state_->route("binance-futures");
    ASSERT_TRUE(route);
    {
        std::lock_guard lock(state_->executors_mutex);
        state_->executors.clear();  // ready, but the route is gone
    }
    const std::string got = call(place_line(R"({"exchange":"binance-futures","symbol":"BTCUSDT","strategy":"maker","target_position":1})"));
    const auto r = result_of(got);
    ASSERT_FALSE(r.empty()) << got;
    EXPECT_EQ(r.at("status"), "CANCEL");
    EXPECT_EQ(r.at("cancel_reason"), "rejected");
    std::lock_guard lock(state_->executors_mutex);
    state_->executors.emplace("binance-futures", *route);
}

TEST_F(DaemonTest, PositionsAndNavGatherEveryExecutor) {
    book("binance-futures").positions = json::parse(
        R"([{"symbol":"BTCUSDT","size":1.0,"entry_price":100.0,"update_ts_ms":5},{"symbol":"ETHUSDT","size":-2.0,"entry_price":10.0,"update_ts_ms":6,"exchange":"x"}])");
    book("binance-futures").nav = json::parse(R"({"nav":100,"wallet_balance":1.0,"margin_value":0.0,"unrealized_pnl":0.0})");
    book("okx-swap").nav = json::parse(R"({"wallet_balance":1.0})");
    start({{"binance-futures", true}, {"okx-swap", true}});
    wait_ready("binance-futures");
    wait_ready("okx-swap");
    const auto pos = result(R"({"method":"position.list","id":1})");
    EXPECT_EQ(pos.at("count"), 2);
    EXPECT_EQ(json_text::compact(pos.at("positions").as_array()[1]),
              R"({"symbol":"ETHUSDT","size":-2.0,"entry_price":10.0,"update_ts_ms":6,"exchange":"binance-futures"})");
    const auto nav = result(R"({"method":"account.nav","id":1})");
    EXPECT_EQ(json_text::compact(nav.at("total_nav")), "100.0");
    EXPECT_EQ(nav.at("exchanges_queried"), 2);
}

TEST_F(DaemonTest, StopAndStartAnExecutor) {
    log::Capture logs;
    start({{"binance-futures", true}});
    wait_ready("binance-futures");
    EXPECT_EQ(error_of(call(R"({"method":"executor.start","params":{"exchange":5},"id":1})")),
              "-32602 missing param: exchange");
    EXPECT_EQ(error_of(call(R"({"method":"executor.start","params":{"exchange":"binance-futures"},"id":1})")),
              "-32000 executor already running: binance-futures");
    EXPECT_EQ(result(R"({"method":"executor.stop","params":{"exchange":"binance-futures"},"id":1})").at("status"),
              "stopped");
    ASSERT_TRUE(test_support::eventually([&] { return logs.count("supervisor: done") == 1; }, std::chrono::milliseconds(3000)));
    EXPECT_EQ(error_of(call(R"({"method":"executor.stop","params":{"exchange":"binance-futures"},"id":1})")),
              "-32000 executor not running: binance-futures");
    EXPECT_EQ(error_of(call(R"({"method":"executor.start","params":{"exchange":"kraken-spot"},"id":1})")),
              "-32000 exchange not configured: kraken-spot");
    EXPECT_EQ(error_of(call(R"({"method":"executor.start","params":{"exchange":")" + std::string(5000, 'k') +
                            R"("},"id":1})")),
              "-32000 exchange not configured: " + std::string(64, 'k') + "\u2026 (5000 bytes)");

    // An entry added to the file after the start can be started, and then takes tickets.
    dir_.write("config.toml", entry_toml("binance-futures", true) + entry_toml("okx-swap", true));
    book("okx-swap");
    EXPECT_EQ(result(R"({"method":"executor.start","params":{"exchange":"binance-futures"},"id":1})").at("status"),
              "started");
    wait_ready("binance-futures");
    EXPECT_FALSE(state_->is_stopped("binance-futures"));
    dir_.write("config.toml", "not toml [");
    EXPECT_EQ(error_of(call(R"({"method":"executor.start","params":{"exchange":"okx-swap"},"id":1})")).rfind(
                  "-32000 failed to load config: failed to parse config", 0),
              0u);
}

TEST_F(DaemonTest, CancelMarksAndTellsTheExecutorOnce) {
    start({{"binance-futures", true}});
    wait_ready("binance-futures");
    book("binance-futures").place = StubBook::Place::Accept;
    const auto a = result(place_line(R"({"exchange":"binance-futures","symbol":"BTCUSDT","strategy":"maker","target_position":1})"));
    const auto b = result(place_line(R"({"exchange":"binance-futures","symbol":"ETHBTC","strategy":"maker","target_position":1})"));
    EXPECT_EQ(error_of(call(R"({"method":"ticket.cancel","params":{"ticket_id":"tkt_0","symbol":"BTCUSDT"},"id":1})")),
              "13 ticket not found");
    EXPECT_EQ(error_of(call(R"({"method":"ticket.cancel","params":{"ticket_id":42},"id":1})")),
              "-32602 missing ticket_id, symbol, or exchange");
    for (const char* params : {"null", R"(["BTCUSDT"])"}) {
        EXPECT_EQ(error_of(call(std::string(R"({"method":"ticket.cancel","params":)") + params + R"(,"id":1})")),
                  kNotAnObject);
    }
    const auto r = result(R"({"method":"ticket.cancel","params":{"exchange":"binance-futures"},"id":1})");
    EXPECT_EQ(json_text::compact(r), R"({"ok":true,"canceled":2})");
    EXPECT_TRUE(test_support::eventually([&] { return book("binance-futures").count("RpcRequest::TicketCancel(") == 1; }));
    const std::string again = R"({"method":"ticket.cancel","params":{"ticket_id":")" +
                              std::string(a.at("ticket_id").as_string()) + R"("},"id":1})";
    EXPECT_EQ(json_text::compact(result(again)), R"({"canceled":0,"already_terminal":true})");
    EXPECT_EQ(state_->tickets->get(std::string(b.at("ticket_id").as_string()))->at("cancel_reason"), "external");
    EXPECT_EQ(json_text::compact(result(R"({"method":"ticket.cancel_all","id":1})")), R"({"ok":true,"canceled":0})");
    EXPECT_TRUE(test_support::eventually([&] { return book("binance-futures").count("RpcRequest::TicketCancelAll") == 1; }));
}

TEST_F(DaemonTest, OversizedLinesAreAnsweredIdleClientsClosedAloneAndOtherUsersRefused) {
    log::Capture logs;
    // Long enough that the 2 MiB line, written while the idle client waits, is never taken for
    // an idle one on a loaded machine.
    Limits limits = fast_limits();
    limits.idle = std::chrono::seconds(5);
    start({}, limits);
    // An idle client: closed after the idle limit, without a reply.
    const int idle = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock().c_str());
    ASSERT_EQ(::connect(idle, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::send(idle, "{\"method\"", 9, MSG_NOSIGNAL), 9);

    // A 2 MiB line: told why and closed, while a normal client is served meanwhile.
    std::thread big([&] {
        std::string line(2 << 20, ' ');
        EXPECT_EQ(rpc_call(sock(), line),
                  "{\"jsonrpc\":\"2.0\",\"error\":{\"code\":-32600,\"message\":\"invalid request: request too "
                  "large: a request line may hold at most 1048576 bytes\"},\"id\":null}\n");
    });
    EXPECT_NE(call(R"({"method":"system.status","id":1})").find(R"("running":true)"), std::string::npos);
    big.join();

    char c;
    timeval tv{60, 0};
    ::setsockopt(idle, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    EXPECT_EQ(::recv(idle, &c, 1, 0), 0);  // closed by the daemon
    ::close(idle);
    // The idle close and the oversized line each have their own line.
    EXPECT_TRUE(test_support::eventually([&] { return logs.count("RPC request refused: line too large") == 1; }));
    EXPECT_EQ(logs.count("RPC connection error"), 0u);
    const auto idled = logs.find("RPC connection closed: no request line within the idle limit", log::Level::Warn);
    ASSERT_EQ(idled.size(), 1u);
    EXPECT_EQ(idled[0].field("idle_ms"), "5000");
    EXPECT_NE(call(R"({"method":"system.status","id":2})").find(R"("running":true)"), std::string::npos);

    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    // Another user that could reach the socket file is refused all the same.
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setresuid(65534, 65534, 0) != 0) ::_exit(3);
        ::setfsuid(0);  // file access as before: only the peer check can refuse
        const std::string got = rpc_call(sock(), R"({"method":"system.status","id":1})");
        ::_exit(got.empty() ? 0 : 4);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(test_support::eventually([&] { return logs.count("RPC connection refused: peer is another user") == 1; }));
}

TEST_F(DaemonTest, OneLinePerConnection) {
    log::Capture logs;
    start({});
    // Closed at once without a byte: nothing answered, nothing logged.
    EXPECT_EQ(rpc_call(sock(), "", false), "");
    // No newline: answered once the client ends its side.
    EXPECT_NE(rpc_call(sock(), R"({"method":"ticket.query","id":4})", false).find(R"("id":4})"), std::string::npos);
    // Two lines: only the first is answered.
    EXPECT_EQ(call("{\"method\":\"ticket.query\",\"id\":1}\n{\"method\":\"ticket.query\",\"id\":2}"),
              "{\"jsonrpc\":\"2.0\",\"result\":{\"tickets\":[],\"count\":0},\"id\":1}\n");
    // A notification: no reply, the connection closed.
    EXPECT_EQ(call(R"({"method":"ticket.query"})"), "");
    EXPECT_EQ(logs.count("RPC connection error"), 0u);
    // Bytes that are not UTF-8: a parse error, as for any line that is not JSON text.
    EXPECT_EQ(call("{\"method\":\"ticket.query\",\"id\":\"\xff\"}"),
              "{\"jsonrpc\":\"2.0\",\"error\":{\"code\":-32700,\"message\":\"parse error: the request line is not "
              "valid UTF-8 text\"},\"id\":null}\n");
    EXPECT_EQ(logs.count("RPC connection error"), 0u);
}

TEST_F(DaemonTest, SocketIsPrivate) {
    start({});
    struct stat st {};
    ASSERT_EQ(::stat(sock().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(sock().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace corvanite::daemon::test

namespace corvanite::daemon::test {
namespace {

TEST(ServeSetupTest, AnUnusableSocketPathIsAnErrorAndStartsNoExecutor) {
    log::Capture logs;
    test_support::TempDir dir("cv-daemon");
    test_support::IoThreads io(2);
    dir.write("runtime", "a file where the directory should be");
    public_config::PublicConfig config;
    config.exchanges["binance-futures"] = {.enabled = true};
    auto state = std::make_shared<DaemonState>(config, dir.path(), io.ex(), stub_runner({}));
    auto got = runtime::block_on(io.ex(), rpc_server::serve(state, dir / "runtime" / "daemon.sock"));
    EXPECT_FALSE(got.has_value());
    EXPECT_EQ(logs.count("listening on " + (dir / "runtime" / "daemon.sock").string()), 1u);
    EXPECT_EQ(logs.count("supervisor: spawning executor task"), 0u);
}

}  // namespace
}  // namespace corvanite::daemon::test

namespace corvanite::daemon::test {
namespace {

TEST(AcceptBackoffTest, DoublesToOneSecondLogsAtPowersOfTwoAndResetsOnSuccess) {
    using std::chrono::milliseconds;
    rpc_server::AcceptBackoff b;
    const std::int64_t delays[] = {10, 20, 40, 80, 160, 320, 640, 1000, 1000, 1000};
    std::vector<std::uint64_t> logged;
    for (const std::int64_t want : delays) {
        EXPECT_EQ(std::chrono::duration_cast<milliseconds>(b.failed()).count(), want);
        if (b.worth_logging()) logged.push_back(b.failures());
    }
    EXPECT_EQ(logged, (std::vector<std::uint64_t>{1, 2, 4, 8}));
    EXPECT_EQ(b.succeeded(), 10u);
    EXPECT_EQ(b.succeeded(), 0u);
    EXPECT_EQ(std::chrono::duration_cast<milliseconds>(b.failed()).count(), 10);
    EXPECT_TRUE(b.worth_logging());
}

}  // namespace
}  // namespace corvanite::daemon::test
