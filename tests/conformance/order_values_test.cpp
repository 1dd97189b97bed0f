// Every venue's order road behind the executor's adapter: a place or an amendment whose price
// or size the venue could not take as meant (not a number, infinite, 0 or below, off the
// instrument's grid, part of a contract where the venue counts whole contracts) is answered
// with the request's Parse error before the venue's adapter sees it: no rate window counted,
// nothing built, signed or sent. A venue joins by adding its rows; the last test refuses a
// venue without them.
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "exchange_lib/api/host_backoff.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/ws_api/order_values.hpp"
#include "exchange_lib/ws_api/symbol_list.hpp"
#include "executor/api_module/api_module.hpp"
#include "executor/api_module/aster.hpp"
#include "executor/api_module/binance.hpp"
#include "executor/api_module/bitget.hpp"
#include "executor/api_module/bybit.hpp"
#include "executor/api_module/deribit.hpp"
#include "executor/api_module/gateio.hpp"
#include "executor/api_module/hyperliquid.hpp"
#include "executor/api_module/kraken.hpp"
#include "executor/api_module/kraken_spot.hpp"
#include "executor/api_module/kucoin.hpp"
#include "executor/api_module/okx.hpp"
#include "executor/api_module/orderly.hpp"
#include "executor/strategy/maker_l2.hpp"
#include "tests/bitget/fixture.hpp"
#include "tests/deribit/fixture.hpp"
#include "tests/gateio/fixture.hpp"
#include "tests/kraken/fixture.hpp"
#include "tests/kucoin/fixture.hpp"
#include "tests/okx/fixture.hpp"
#include "tests/orderly/fixture.hpp"

namespace corvanite::conformance::order_values_test {
namespace {

using api_module::ApiModule;
using api_module::ApiSettings;
using primitives::ApiError;
using primitives::Exchange;
using primitives::InstrumentInfo;
using primitives::OrderRequest;
using primitives::Symbol;

// Nothing listens there: no row's request may get that far, and the runtime never runs.
constexpr const char* kNowhere = "http://127.0.0.1:9";

struct Ctx {
    boost::asio::io_context io;
    events::EventSender tx;
    events::EventReceiver rx;
    Ctx() { std::tie(tx, rx) = events::event_channel(); }
    boost::asio::any_io_executor ex() { return io.get_executor(); }
};

struct Row {
    Exchange exchange;
    std::string_view road;
    Symbol symbol;
    bool contracts;  // sizes count whole contracts
    std::function<ApiModule(Ctx&)> make;
};

std::vector<Row> rows() {
    const Symbol btc_usdt{"btc", "usdt"}, btc_usdc{"btc", "usdc"}, eth_btc{"eth", "btc"}, btc_usd{"btc", "usd"};
    return {
        {Exchange::BinanceFutures, "order-entry socket", btc_usdt, false,
         [](Ctx& c) {
             return ApiModule(api_module::binance::new_futures_testnet(
                 credential::BinanceCredential{"binance-futures", "key", "secret", std::nullopt}, std::nullopt, c.tx,
                 c.ex(), {}));
         }},
        {Exchange::Binance, "order-entry socket (spot)", eth_btc, false,
         [](Ctx& c) {
             return ApiModule(api_module::binance::new_spot(
                 credential::BinanceCredential{"binance-spot", "key", "secret", std::nullopt},
                 api_module::make_shared_symbols(), c.tx, c.ex(), {}, false));
         }},
        {Exchange::Okx, "order-entry socket", btc_usdt, false,
         [btc_usdt](Ctx& c) {
             return ApiModule(api_module::okx::new_swap(okx_test::test_credential(), c.tx, c.ex(), ApiSettings{},
                                                        {{btc_usdt, 10459}}, false));
         }},
        {Exchange::Hyperliquid, "order-entry socket", btc_usdc, false,
         [btc_usdc](Ctx& c) {
             credential::HyperliquidCredential cred{"hyperliquid-perp", "0x" + std::string(40, 'a'),
                                                    "0x" + std::string(64, '1'), std::nullopt, std::nullopt};
             return ApiModule(api_module::hyperliquid::make(std::move(cred), c.tx, c.ex(), ApiSettings{},
                                                            primitives::InstrumentKind::Perpetual, false, false,
                                                            {{btc_usdc, 0}}));
         }},
        {Exchange::Aster, "REST", btc_usdt, false,
         [](Ctx& c) {
             return ApiModule(api_module::aster::new_adapter(
                 aster::AsterV1Client::create(c.ex(), credential::AsterV1Credential{"aster-perp-v1", "k", "s"}, false),
                 nullptr, c.tx, c.ex()));
         }},
        {Exchange::Orderly, "REST", btc_usdc, false,
         [](Ctx& c) {
             return ApiModule(api_module::orderly::make(orderly_test::client_at(c.ex(), kNowhere), c.tx, c.ex(),
                                                        api_module::orderly::AdapterSettings{}));
         }},
        {Exchange::Gateio, "order-entry socket (futures)", btc_usdt, true,
         [](Ctx& c) {
             return ApiModule(
                 api_module::gateio::new_futures(gateio_test::test_credential(), c.tx, c.ex(), ApiSettings{}, false));
         }},
        {Exchange::Gateio, "order-entry socket (spot)", eth_btc, false,
         [](Ctx& c) {
             return ApiModule(api_module::gateio::new_spot(gateio_test::test_credential(), api_module::make_shared_symbols(),
                                                           c.tx, c.ex(), ApiSettings{}, false));
         }},
        {Exchange::Kucoin, "REST (futures)", btc_usdt, true,
         [](Ctx& c) {
             return ApiModule(api_module::kucoin::make(kucoin_test::client_at(c.ex(), kNowhere), false, nullptr, c.tx,
                                                       c.ex(), ApiSettings{}));
         }},
        {Exchange::Kucoin, "REST (spot)", eth_btc, false,
         [](Ctx& c) {
             return ApiModule(api_module::kucoin::make(kucoin_test::client_at(c.ex(), kNowhere), true,
                                                       api_module::make_shared_symbols(), c.tx, c.ex(), ApiSettings{}));
         }},
        {Exchange::Bybit, "order-entry socket", btc_usdt, false,
         [](Ctx& c) {
             return ApiModule(api_module::bybit::new_linear(credential::BybitCredential{"bybit-perp", "key", "secret"},
                                                            c.tx, c.ex(), ApiSettings{}, false));
         }},
        {Exchange::Bitget, "REST", btc_usdt, false,
         [](Ctx& c) {
             return ApiModule(api_module::bitget::new_futures(bitget_test::client_at(c.ex(), kNowhere), c.tx, c.ex(),
                                                              ApiSettings{}));
         }},
        {Exchange::KrakenFutures, "REST", btc_usd, false,
         [](Ctx& c) {
             return ApiModule(api_module::kraken::new_adapter(kraken_test::futures_at(c.ex(), kNowhere), c.tx, c.ex()));
         }},
        {Exchange::Kraken, "REST (spot)", eth_btc, false,
         [](Ctx& c) {
             return ApiModule(api_module::kraken_spot::new_adapter(kraken_test::spot_at(c.ex(), kNowhere), {},
                                                                   api_module::make_shared_symbols(), c.tx, c.ex()));
         }},
        {Exchange::Deribit, "order-entry socket", btc_usdc, false,
         [](Ctx& c) {
             return ApiModule(api_module::deribit::new_adapter(deribit_test::test_credential(), c.tx, c.ex(), ApiSettings{},
                                                               false, primitives::InstrumentKind::Perpetual));
         }},
    };
}

// Steps every row trades on: a tick of 0.1 and a lot of 0.001, or whole contracts.
InstrumentInfo grid_of(const Row& row) {
    InstrumentInfo info;
    info.instrument.symbol = row.symbol;
    info.tick_size = 0.1;
    info.lot_size = row.contracts ? 1.0 : 0.001;
    return info;
}

OrderRequest order(const Row& row, double price, double size) {
    OrderRequest r;
    r.client_order_id = "cv-1";
    r.symbol = row.symbol;
    r.price = price;
    r.size = size;
    return r;
}

struct Refusal {
    std::string kind;
    std::optional<ApiError> error;
    bool unsent = false;
};

std::vector<Refusal> drain(Ctx& c) {
    std::vector<Refusal> out;
    while (auto e = c.rx.try_recv()) {
        if (auto* p = std::get_if<events::ev::PlaceOrderError>(&*e)) {
            out.push_back({"PlaceOrderError", p->error, p->unsent});
        } else if (auto* m = std::get_if<events::ev::ModifyOrderError>(&*e)) {
            out.push_back({"ModifyOrderError", m->error, false});
        } else {
            out.push_back({std::string(events::event_name(*e)), std::nullopt, false});
        }
    }
    return out;
}

struct Case {
    double price;
    double size;
    std::string_view text;  // the refusal
    enum Where { All, Units, Contracts } where = All;  // units: sizes in base units only
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

std::vector<Case> cases() {
    return {
        {kNaN, 3, "invalid price: NaN"},
        {0, 3, "invalid price: 0.0"},
        {-5, 3, "invalid price: -5.0"},
        {kInf, 3, "invalid price: inf"},
        {100.1, kNaN, "invalid size: NaN"},
        {100.1, 0, "invalid size: 0.0"},
        {100.1, -1, "invalid size: -1.0"},
        {100.1, kInf, "invalid size: inf"},
        {100.05, 3, "price off the tick grid: 100.05"},
        {100.1, 0.0005, "size off the lot grid: 0.0005", Case::Units},
        {100.1, 0.5, "size is not a whole number of contracts: 0.5", Case::Contracts},
        {100.1, 2.5, "size is not a whole number of contracts: 2.5", Case::Contracts},
    };
}

class OrderValues : public ::testing::Test {
protected:
    void SetUp() override { api::host_backoff::clear(); }
    void TearDown() override { api::host_backoff::clear(); }
};

TEST_F(OrderValues, APlaceOrAmendmentTheVenueCouldNotTakeIsRefusedBeforeTheVenueSeesIt) {
    for (const Row& row : rows()) {
        SCOPED_TRACE(std::string(primitives::exchange_name(row.exchange)) + " " + std::string(row.road));
        Ctx c;
        ApiModule api = row.make(c);
        const InstrumentInfo info = grid_of(row);
        api.set_instruments([&](const Symbol& s) { return s == row.symbol ? &info : nullptr; });
        for (const Case& k : cases()) {
            if (k.where == (row.contracts ? Case::Units : Case::Contracts)) continue;
            SCOPED_TRACE(std::string(k.text));
            for (bool amend : {false, true}) {
                const OrderRequest r = order(row, k.price, k.size);
                EXPECT_TRUE(amend ? api.submit_amend(r) : api.submit_order(r));
                const auto got = drain(c);
                ASSERT_EQ(got.size(), 1u);
                EXPECT_EQ(got[0].kind, amend ? "ModifyOrderError" : "PlaceOrderError");
                EXPECT_EQ(got[0].error, ApiError::parse(std::string(k.text)));
                if (!amend) {
                    EXPECT_TRUE(got[0].unsent);
                }
                EXPECT_EQ(api.admission().window_10s_count, 0u) << "the venue's adapter took the request";
            }
        }
        // The same road takes an order on the grid: the adapter counts it (and, with no
        // connection or runtime, sends nothing either).
        EXPECT_TRUE(api.submit_order(order(row, 100.1, row.contracts ? 3.0 : 0.3)));
        EXPECT_EQ(api.admission().window_10s_count, 1u);
        for (const Refusal& r : drain(c)) EXPECT_FALSE(r.error && r.error->kind() == ApiError::Parse) << r.kind;
    }
}

TEST_F(OrderValues, WithoutTheInstrumentOnlyItsGridIsUnchecked) {
    for (const Row& row : rows()) {
        SCOPED_TRACE(std::string(primitives::exchange_name(row.exchange)) + " " + std::string(row.road));
        Ctx c;
        ApiModule api = row.make(c);
        EXPECT_TRUE(api.submit_amend(order(row, kNaN, 1)));
        const auto got = drain(c);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].error, ApiError::parse("invalid price: NaN"));
        if (row.contracts) {
            EXPECT_TRUE(api.submit_order(order(row, 100.05, 0.5)));
            const auto half = drain(c);
            ASSERT_EQ(half.size(), 1u);
            EXPECT_EQ(half[0].error, ApiError::parse("size is not a whole number of contracts: 0.5"));
        }
        EXPECT_TRUE(api.submit_order(order(row, 100.05, 0.3 + (row.contracts ? 2.7 : 0.0))));
        EXPECT_EQ(api.admission().window_10s_count, 1u);
    }
}

// A position one lot from its target, the difference worked out in binary (0.03 - 0.029 is a
// hair under 0.001): the maker's one-lot child goes out on every road, on the venue's grid.
TEST_F(OrderValues, OneLotFromTheTargetGoesOutOnEveryRoad) {
    for (const Row& row : rows()) {
        SCOPED_TRACE(std::string(primitives::exchange_name(row.exchange)) + " " + std::string(row.road));
        Ctx c;
        ApiModule api = row.make(c);
        InstrumentInfo info = grid_of(row);
        info.min_order_size = info.lot_size;
        api.set_instruments([&](const Symbol& s) { return s == row.symbol ? &info : nullptr; });

        const double position = row.contracts ? 29.0 : 0.029;
        const double target = row.contracts ? 30.0 : 0.03;
        strategy::MarketStateMap market;
        market_state::MarketState& m =
            market.insert_or_assign(row.symbol, market_state::MarketState(info)).first->second;
        m.book_ticker = primitives::BookTicker{100.0, 100.2, 1.0, 1.0, std::nullopt, 1};
        m.bars.push_front(primitives::Bar{100.0, 100.2, 100.0, 100.2, 1.0, 100.2, 0, 59'999});
        strategy::PositionMap positions{{row.symbol, primitives::Position{position, 100.0, 1}}};
        strategy::TicketMap tickets;
        tickets.emplace(row.symbol, ticket_manager::ManagedTicket{
                                        primitives::IncomingTicket{"tkt_1", row.symbol, primitives::Strategy::MakerL2,
                                                                   target, 60000, 1'700'000'000'000},
                                        position});
        order_manager::OrderManager om;
        order_manager::OrderContext orders{om, api, false};
        strategy::StrategyContext ctx{1'700'000'000'100, nullptr, positions, market, tickets, orders, row.exchange,
                                      primitives::Strategy::MakerL2};
        auto maker = *strategy::maker_l2::MakerL2::create(strategy::maker_l2::MakerL2Config{}, 42);
        maker.execute_for_symbol(ctx, events::ev::TimeTick{events::TickLevel::Ms100});

        EXPECT_EQ(api.admission().window_10s_count, 1u) << "no order reached the venue's adapter";
        ASSERT_EQ(om.size(), 1u);
        const OrderRequest& sent = om.orders().begin()->second.request;
        EXPECT_EQ(sent.size, info.lot_size);
        EXPECT_EQ(sent.price, 100.1);
        EXPECT_EQ(sent.side, primitives::Side::Buy);
        for (const Refusal& r : drain(c)) EXPECT_FALSE(r.error && r.error->kind() == ApiError::Parse) << r.kind;
    }
}

TEST_F(OrderValues, EveryVenueHasARow) {
    std::set<int> seen;
    for (const Row& row : rows()) seen.insert(static_cast<int>(row.exchange));
    for (int e = 0; e < primitives::kExchangeCount; ++e) {
        EXPECT_TRUE(seen.contains(e)) << primitives::exchange_name(static_cast<Exchange>(e));
    }
}

// How long an order the venue did not know may still appear: the validity every placement
// carries where the venue's matching side holds to it (plus its refusal's way back), else the
// venue's settle time. Bybit and Gate.io check theirs only where the request comes in.
TEST_F(OrderValues, TheBookingWindowIsTheValidityTheMatchingSideHoldsToElseTheSettleTime) {
    const std::map<Exchange, std::int64_t> windows = {
        {Exchange::BinanceFutures, 7'000}, {Exchange::Binance, 7'000},   {Exchange::Aster, 12'000},
        {Exchange::Deribit, 11'000},        {Exchange::Hyperliquid, 11'000}, {Exchange::Kraken, 11'000},
        {Exchange::Okx, 11'000},            {Exchange::Bybit, 60'000},     {Exchange::Gateio, 60'000},
        {Exchange::Orderly, 60'000},        {Exchange::Kucoin, 60'000},    {Exchange::Bitget, 60'000},
        {Exchange::KrakenFutures, 60'000},
    };
    for (const Row& row : rows()) {
        SCOPED_TRACE(std::string(primitives::exchange_name(row.exchange)) + " " + std::string(row.road));
        Ctx c;
        const ApiModule api = row.make(c);
        ASSERT_TRUE(windows.contains(row.exchange));
        EXPECT_EQ(api.booking_window_ms(), windows.at(row.exchange));
    }
}

TEST(OrderValueCheck, ValuesOnTheGridPassWhateverTheirBinaryArtefacts) {
    const ws_api::OrderGrid grid{0.1, 0.1, false};
    struct Ok {
        double price;
        double size;
    };
    for (const Ok& ok : {Ok{65002.8, 0.3}, Ok{0.1 + 0.2, 1.1}, Ok{100.0, 3.0}, Ok{1e6 + 0.1, 2.9}}) {
        OrderRequest r;
        r.client_order_id = "c";
        r.price = ok.price;
        r.size = ok.size;
        EXPECT_EQ(ws_api::order_value_refusal(r, grid), std::nullopt) << ok.price << " " << ok.size;
    }
    OrderRequest whole;
    whole.price = 10;
    whole.size = 1e19;
    EXPECT_EQ(ws_api::order_value_refusal(whole, {0, 0, true}), ApiError::parse("invalid size: 1e19"));
}

}  // namespace
}  // namespace corvanite::conformance::order_values_test
