// What an error message shows of the values a client sent: never more than its first bytes, no
// control character a terminal would obey, and the field and the values it takes named.
#include <algorithm>

#include "tests/daemon/fixture.hpp"

namespace corvanite::daemon::test::messages_test {
namespace {

std::string error_of(const std::string& reply) {
    auto v = json_text::parse(reply);
    if (!v || !v->as_object().contains("error")) return "no error: " + reply;
    const auto& e = v->as_object().at("error").as_object();
    return std::to_string(e.at("code").as_int64()) + " " + std::string(e.at("message").as_string());
}

std::string place_line(const std::string& params) {
    return R"({"jsonrpc":"2.0","method":"ticket.place","params":)" + params + R"(,"id":1})";
}

// Nothing a terminal would take for a command: no C0, DEL or C1 control character.
bool printable(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7F) return false;
        if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xA0) return false;
    }
    return true;
}

const std::string kEsc = "\\u001b";  // as JSON carries ESC

TEST_F(DaemonTest, MessagesShowWhatAClientSentCutAndVisible) {
    start({{"binance-futures", true}});
    wait_ready("binance-futures");
    const std::string long_name(250000, 'A');
    const std::string head(64, 'A');
    const struct {
        const char* name;
        std::string line;
        std::string error;
    } rows[] = {
        {"a duplicate member name, cut as every other value",
         R"({"jsonrpc":"2.0","method":"system.status","params":{")" + long_name + R"(":1,")" + long_name +
             R"(":2},"id":1})",
         "-32700 parse error: duplicate member \"" + head + "\"\u2026 (250000 bytes) at line 1 column 500059"},
        {"a short duplicate member name, whole", R"({"jsonrpc":"2.0","method":"x","params":{"a)" + kEsc +
             R"(b":1,"a)" + kEsc + R"(b":2},"id":1})",
         R"(-32700 parse error: duplicate member "a\u001bb" at line 1 column 63)"},
        {"a strategy the daemon does not take: the ones it takes, all of them",
         place_line(R"({"exchange":"binance-futures","symbol":"BTCUSDT","strategy":"Maker","target_position":1})"),
         "-32602 invalid strategy: Maker \u2014 must be \"maker\", \"taker\" or \"twap\""},
        {"ESC in an exchange name",
         place_line(R"({"exchange":"binance)" + kEsc + R"([2J","symbol":"BTCUSDT"})"),
         R"(-32602 exchange not configured: binance\u001b[2J)"},
        {"controls in a symbol: newline, tab, DEL and C1 CSI",
         place_line(R"({"exchange":"binance-futures","symbol":"BTC\n\t\u007f\u009b31mUSDT","strategy":"maker","target_position":1})"),
         "-32602 symbol BTC\\n\\t\\u007f\\u009b31mUSDT not listed on binance-futures \u2014 use `corvanite check "
         "instrument <substring>` to discover the native symbol format"},
        {"ESC in a strategy", place_line(R"({"exchange":"binance-futures","symbol":"BTCUSDT","strategy":")" + kEsc +
                                         R"(]0;x","target_position":1})"),
         "-32602 invalid strategy: \\u001b]0;x \u2014 must be \"maker\", \"taker\" or \"twap\""},
        {"a long value with controls: cut first, then made visible",
         place_line(R"({"exchange":")" + kEsc + std::string(100000, 'b') + R"("})"),
         "-32602 exchange not configured: \\u001b" + std::string(63, 'b') + "\u2026 (100001 bytes)"},
        {"executor.start names the entry the same way",
         R"({"jsonrpc":"2.0","method":"executor.start","params":{"exchange":"x)" + kEsc + R"(y"},"id":1})",
         R"(-32000 exchange not configured: x\u001by)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string got = error_of(call(row.line));
        EXPECT_EQ(got, row.error);
        EXPECT_TRUE(printable(got)) << got;
        EXPECT_LT(got.size(), 400u);
    }
    // Each strategy the message lists is taken.
    for (const char* strategy : {"maker", "taker", "twap"}) {
        SCOPED_TRACE(strategy);
        const auto placed = result(place_line(std::string(R"({"exchange":"binance-futures","symbol":"BTCUSDT","strategy":")") +
                                              strategy + R"(","target_position":1})"));
        EXPECT_TRUE(placed.contains("ticket_id"));
    }
}

// An executor that refuses a target as the real one does when no order could state it (beyond
// what the daemon can judge: it needs the instrument's lot size, price and the position), and
// takes any other.
ExecutorOutcome judging_runner(ExecutorContext ctx) {
    supervisor::mark_executor_ready(ctx.ready, NameSet{"BTCUSDT"});
    for (;;) {
        auto ev = ctx.event_rx.recv();
        if (!ev) return ExecutorEnd::Stopped;
        auto* rpc = std::get_if<events::ev::RpcRequest>(&*ev);
        if (rpc == nullptr) continue;
        auto& reply = events::rpc_reply(rpc->request);
        if (auto* place = std::get_if<events::rpc::TicketPlace>(&rpc->request)) {
            const auto& params = place->params->as_object();
            const std::string id(params.at("ticket_id").as_string());
            if (params.at("target_position").to_number<double>() < 1e300) {
                ctx.tickets->update(id, [](json::object& r) { r["status"] = "OPEN"; });
                events::reply_ok(reply, json::object{{"ticket_id", id}, {"status", "NEW"}});
                continue;
            }
            ctx.tickets->update(id, [](json::object& r) {
                r["status"] = "CANCEL";
                r["cancel_reason"] = "rejected";
            });
            events::reply_ok(reply, json::object{{"ticket_id", id},
                                                 {"status", "CANCEL"},
                                                 {"cancel_reason", "rejected"},
                                                 {"invalid_params", "target_position 1e+300 is beyond any order: "
                                                                    "1e+303 lots of 0.001 to trade, more than an "
                                                                    "order states exactly (2^53)"}});
        } else if (std::holds_alternative<events::rpc::Shutdown>(rpc->request)) {
            events::reply_ok(reply, json::object{{"ok", true}});
            return ExecutorEnd::Stopped;
        }
    }
}

class JudgedTargetTest : public DaemonTest {
protected:
    void start_judging() {
        dir_.write("config.toml", entry_toml("binance-futures", true));
        auto config = public_config::load(dir_.path());
        ASSERT_TRUE(config) << config.error().full_text();
        state_ = std::make_shared<DaemonState>(*config, dir_.path(), io_.ex(), judging_runner);
        state_->limits = fast_limits();
        served_ = boost::asio::co_spawn(boost::asio::make_strand(io_.ctx()), rpc_server::serve(state_, sock()),
                                        boost::asio::use_future);
        ASSERT_TRUE(test_support::eventually([&] { return std::filesystem::exists(sock()); },
                                             std::chrono::milliseconds(3000)));
        wait_ready("binance-futures");
    }
};

// A target the executor finds beyond any order is invalid params like every other bad target,
// named by its field; nothing is kept of it, and the ticket it would have replaced goes on.
TEST_F(JudgedTargetTest, ATargetBeyondAnyOrderIsInvalidParams) {
    start_judging();
    const auto older = result(place_line(
        R"({"exchange":"binance-futures","symbol":"BTCUSDT","strategy":"maker","target_position":1})"));
    ASSERT_EQ(older.at("status"), "OPEN");
    const std::string got = error_of(call(place_line(
        R"({"exchange":"binance-futures","symbol":"BTCUSDT","strategy":"maker","target_position":1e300})")));
    EXPECT_EQ(got, "-32602 target_position 1e+300 is beyond any order: 1e+303 lots of 0.001 to trade, more than an "
                   "order states exactly (2^53)");
    EXPECT_EQ(state_->tickets->size(), 1u);
    const auto still = state_->tickets->get(std::string(older.at("ticket_id").as_string()));
    ASSERT_TRUE(still);
    EXPECT_EQ(still->at("status"), "OPEN");
    // Beside the values the daemon judges itself, with the same code.
    EXPECT_EQ(error_of(call(place_line(
                  R"({"exchange":"binance-futures","symbol":"BTCUSDT","strategy":"maker","target_position":"1"})"))),
              "-32602 target_position must be a finite number");
}

}  // namespace
}  // namespace corvanite::daemon::test::messages_test
