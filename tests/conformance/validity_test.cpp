// Every venue that lets an order request name how long it may be acted on carries that bound on
// its placements and amendments, as the venue spells it, at the length the one table gives
// (exchange_lib/api/order_validity.hpp): written at a fixed time, each request holds the field
// with that time plus the venue's validity. A venue joins by adding its rows; the last test
// refuses a venue without any.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/api/bybit/sign.hpp"
#include "exchange_lib/api/kraken/endpoints.hpp"
#include "exchange_lib/api/order_validity.hpp"
#include "exchange_lib/ws_api/bybit/frames.hpp"
#include "exchange_lib/ws_api/deribit/msg.hpp"
#include "exchange_lib/ws_api/gateio/frames.hpp"
#include "exchange_lib/ws_api/hyperliquid/msg.hpp"
#include "exchange_lib/ws_api/okx/frames.hpp"
#include "tests/conformance/table_rows.hpp"
#include "tests/gateio/fixture.hpp"

namespace corvanite::conformance::validity_test {
namespace {

namespace ov = api::order_validity;
using primitives::Exchange;
using primitives::OrderRequest;

// The time every request below is written at.
constexpr std::int64_t kNowMs = 1700000000000;

OrderRequest order() {
    OrderRequest r;
    r.client_order_id = "0x00000000000000000000000000000001";
    r.symbol = {"btc", "usdt"};
    r.side = primitives::Side::Buy;
    r.price = 65000.5;
    r.size = 0.01;
    r.time_in_force = primitives::TimeInForce::Ioc;
    return r;
}

struct Row {
    Exchange venue;
    std::string_view request;
    // The request as written at kNowMs (a venue's builder that takes the time of the bound
    // itself is given kNowMs plus its validity, as its connection gives it).
    std::function<std::string()> write;
    // The bound as the request spells it.
    std::string want;
};

std::string deadline_text(std::int64_t ms) {
    std::string out(kraken::client_spot::Rfc3339(ms).view());
    for (std::size_t at; (at = out.find(':')) != std::string::npos;) out.replace(at, 1, "%3A");
    return out;
}

std::vector<Row> rows() {
    const std::string deribit_until = R"("valid_until":)" + std::to_string(kNowMs + ov::kDeribitMs) + "}}";
    const std::string hl_expiry = R"("expiresAfter":)" + std::to_string(kNowMs + ov::kHyperliquidMs) + "}}}";
    const std::string kraken_deadline = "&deadline=" + deadline_text(kNowMs + ov::kKrakenSpotMs);
    const std::string okx_exp = R"("expTime":")" + std::to_string(kNowMs + ov::kOkxMs) + R"(")";
    const std::string gate_exp = R"("x-gate-exptime":")" + std::to_string(kNowMs + ov::kGateioMs) + R"(")";
    const std::string bybit_window = R"("X-BAPI-RECV-WINDOW":")" + std::to_string(ov::kBybitRecvWindowMs) + R"(")";
    const credential::HyperliquidCredential hl{"hyperliquid-perp", "0x14791697260e4c9a71f18484c9f997b308e59325",
                                               "0x0123456789012345678901234567890123456789012345678901234567890123",
                                               std::nullopt, std::nullopt};
    const auto hl_expires = static_cast<std::uint64_t>(kNowMs + ov::kHyperliquidMs);
    const auto gate = gateio_test::test_credential();
    const std::int64_t now_s = kNowMs / 1000;
    return {
        {Exchange::Deribit, "private/buy",
         [] { return ws_api::deribit::msg::place_order("3", order(), primitives::InstrumentKind::Perpetual,
                                                       kNowMs + ov::kDeribitMs); },
         deribit_until},
        {Exchange::Deribit, "private/edit",
         [] { return ws_api::deribit::msg::edit("4", "USDC-1", order(), primitives::InstrumentKind::Perpetual,
                                                kNowMs + ov::kDeribitMs); },
         deribit_until},
        {Exchange::Hyperliquid, "order",
         [=] { return *ws_api::hyperliquid::msg::place_order_frame(1, kNowMs, order(), 0, std::nullopt, hl, false,
                                                                   hl_expires); },
         hl_expiry},
        {Exchange::Hyperliquid, "batchModify",
         [=] { return *ws_api::hyperliquid::msg::modify_order_frame(2, kNowMs, order(), 0, hl, false, hl_expires); },
         hl_expiry},
        {Exchange::Kraken, "AddOrder",
         [] {
             const OrderRequest o = order();
             return *kraken::client_spot::add_order_form(o.symbol, o.side, o.size, o.price, o.time_in_force,
                                                         o.client_order_id, false, kNowMs + ov::kKrakenSpotMs);
         },
         kraken_deadline},
        {Exchange::Kraken, "AmendOrder",
         [] { return *kraken::client_spot::amend_order_form("c1", 0.01, 65000.5, kNowMs + ov::kKrakenSpotMs); },
         kraken_deadline},
        {Exchange::Okx, "order",
         [] { return ws_api::okx::msg::order("5", order(), 10459, "cross", kNowMs + ov::kOkxMs); }, okx_exp},
        {Exchange::Okx, "amend-order",
         [] { return ws_api::okx::msg::amend_order("6", "c1", 10459, 65000.5, 0.01, kNowMs + ov::kOkxMs); }, okx_exp},
        {Exchange::Gateio, "futures.order_place",
         [=] { return ws_api::gateio::msg::futures_order_place(gate, "7", order(), now_s); }, gate_exp},
        {Exchange::Gateio, "futures.order_amend",
         [=] { return ws_api::gateio::msg::futures_order_amend(gate, "8", order(), now_s); }, gate_exp},
        {Exchange::Gateio, "spot.order_place",
         [=] { return ws_api::gateio::msg::spot_order_place(gate, "9", order(), "spot", now_s); }, gate_exp},
        {Exchange::Gateio, "spot.order_amend",
         [=] { return ws_api::gateio::msg::spot_order_amend(gate, "10", order(), "spot", now_s); }, gate_exp},
        {Exchange::Bybit, "order.create",
         [] { return ws_api::bybit::msg::order_create("11", order(), "BTCUSDT", false, kNowMs); }, bybit_window},
        {Exchange::Bybit, "order.amend",
         [] { return ws_api::bybit::msg::order_amend("12", "c1", "BTCUSDT", 65000.5, 0.01, false, kNowMs); },
         bybit_window},
    };
}

class Validity : public ::testing::TestWithParam<Row> {};

TEST_P(Validity, TheRequestCarriesTheVenuesBoundAtItsLength) {
    const std::string text = GetParam().write();
    EXPECT_NE(text.find(GetParam().want), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Rows, Validity, ::testing::ValuesIn(rows()), [](const auto& info) {
    return table_rows::test_name(std::string(primitives::exchange_name(info.param.venue)) + "_" +
                                 std::string(info.param.request));
});

// Venues whose order requests can name no bound of their own, or whose only one is the default
// receive window of a signed request (Binance's 5000 ms, sent by none of its requests; Aster's
// recvWindow of 5000 on every signed request): their rows are the booking windows of the order
// values table.
TEST(Validity, EveryVenueWithABoundHasARow) {
    const std::vector<Exchange> without = {Exchange::BinanceFutures, Exchange::Binance,     Exchange::Aster,
                                           Exchange::Orderly,        Exchange::Kucoin,      Exchange::Bitget,
                                           Exchange::KrakenFutures};
    const auto table = rows();
    for (const Exchange venue : table_rows::all_venues()) {
        if (std::find(without.begin(), without.end(), venue) != without.end()) continue;
        EXPECT_TRUE(std::any_of(table.begin(), table.end(), [&](const Row& r) { return r.venue == venue; }))
            << primitives::exchange_name(venue);
    }
}

}  // namespace
}  // namespace corvanite::conformance::validity_test
