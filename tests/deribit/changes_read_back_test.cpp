// A user.changes notification as the executor takes it (the child's trade and the position it
// left, in one message), then a read-back listing the same trade, as a reconnect's does. The
// position stands at the venue time of the trade beside it, so the read-back finds the trade shown
// and the held position moves once, whether the venue's clock runs ahead of the host's or behind.
#include <string>

#include "exchange_lib/api/deribit/parsers.hpp"
#include "exchange_lib/api/deribit/stream_frames.hpp"
#include "executor/order_manager.hpp"
#include "tests/deribit/fixture.hpp"
#include "tests/engine/handler_fixture.hpp"

namespace corvanite::ticket_executor::test::changes_read_back_test {
namespace {

namespace stream = corvanite::deribit::stream;
using primitives::InfoSource;

const Symbol kBtcUsdc{"btc", "usdc"};

class DeribitChangesReadBack : public HandlerTest, public ::testing::WithParamInterface<std::int64_t> {
protected:
    // The venue's clock against the host's.
    const std::int64_t trade_ms = utils::now_ms() + GetParam();

    void SetUp() override {
        add_symbol(kBtcUsdc, 63999.0, 64001.0);
        open_ticket("tkt_1", kBtcUsdc, 0.2);
        ASSERT_TRUE(order_manager::OrderContext(exec.orders, exec.api, true)
                        .place_order({"cv-1", kBtcUsdc, primitives::TimeInForce::PostOnly, 0.1, 64000.0,
                                      primitives::Side::Buy, false}));
        Order ack = order("cv-1", OrderStatus::New, 0.0, kBtcUsdc);
        ack.order_id = "USDC-55";
        ack.size = 0.1;
        ack.price = 64000.0;
        deliver(ev::OrderResponse{std::make_unique<Order>(std::move(ack))});
    }

    // The venue's notification: the order filled by trade USDC-100 of 0.1, and the position of 0.1
    // it left, all at `trade_ms`.
    boost::json::value changes() const {
        std::string text = deribit_test::fixture("ws_user_changes.json");
        const std::string from = "1700000001000";
        for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at))
            text.replace(at, from.size(), std::to_string(trade_ms));
        return deribit_test::json(text);
    }

    // Handles `e`, then the order events the handler posted to itself meanwhile.
    void deliver(const ExecutorEvent& e) {
        handle(e);
        while (auto next = exec.event_rx.try_recv()) {
            if (std::holds_alternative<ev::OrderUpdate>(*next) || std::holds_alternative<ev::OrderFill>(*next))
                handle(*next);
        }
    }

    double held() const {
        auto it = exec.positions.find(kBtcUsdc);
        return it == exec.positions.end() ? 0.0 : it->second.size;
    }
};

TEST_P(DeribitChangesReadBack, AReadBackOfATradeTheChangesShowedMovesThePositionOnce) {
    const boost::json::value pushed = changes();
    for (const auto& e : stream::user_dispatch(pushed, {})) deliver(e);
    ASSERT_NEAR(held(), 0.1, 1e-12);

    // The read-back lists the trade as the venue's trade history writes it.
    const auto& trade = pushed.at("params").at("data").at("trades").at(0).as_object();
    auto read = corvanite::deribit::parsers::parse_fill(trade, InfoSource::QueryOrderApi);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->last_update_ts_ms, trade_ms);
    deliver(ev::OrderFill{std::make_unique<Order>(std::move(*read))});

    EXPECT_NEAR(held(), 0.1, 1e-12);
    EXPECT_EQ(std::string(record("tkt_1").at("status").as_string()), "OPEN");
    EXPECT_NEAR(record("tkt_1").at("executed_position").to_number<double>(), 0.1, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(VenueClock, DeribitChangesReadBack, ::testing::Values(60'000, -60'000),
                         [](const auto& info) { return info.param > 0 ? "Ahead" : "Behind"; });

}  // namespace
}  // namespace corvanite::ticket_executor::test::changes_read_back_test
