// The order reader looks a reply's symbol up under the market the reply came from: a spot
// pair known only from the spot instrument list resolves on spot and nowhere else.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/binance/parse_order.hpp"
#include "exchange_lib/primitives/exchange/registry.hpp"
#include "tests/binance/ws_fixture.hpp"

namespace corvanite::binance::parse_order_market_test {
namespace {

using binance_ws_test::fixture_text;
using binance_ws_test::patched;
using primitives::Exchange;
using primitives::InfoSource;
using primitives::Symbol;

TEST(BinanceParseOrderMarket, SymbolsResolveUnderTheRepliesOwnMarket) {
    // Neither pair can be split by the quote-suffix rule; each is known to one market only.
    registry::register_symbol(Exchange::Binance, "XQZBTC", Symbol{"xqz", "btc"});
    registry::register_symbol(Exchange::BinanceFutures, "QQZKRW", Symbol{"qqz", "krw"});
    const std::string base = fixture_text("ws_order_place_spot_result.json");

    struct Case {
        const char* symbol_json;
        Exchange exchange;
        std::optional<Symbol> want;  // none: "unknown symbol: <text>"
    };
    const Case cases[] = {
        {R"("XQZBTC")", Exchange::Binance, Symbol{"xqz", "btc"}},
        {R"("XQZBTC")", Exchange::BinanceFutures, std::nullopt},
        {R"("QQZKRW")", Exchange::BinanceFutures, Symbol{"qqz", "krw"}},
        {R"("QQZKRW")", Exchange::Binance, std::nullopt},
        {R"("BTCUSDT")", Exchange::Binance, Symbol{"btc", "usdt"}},
        {R"("BTCUSDT")", Exchange::BinanceFutures, Symbol{"btc", "usdt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.symbol_json) + (c.exchange == Exchange::Binance ? " spot" : " futures"));
        const auto reply = boost::json::parse(patched(base, {{"symbol", c.symbol_json}}));
        auto r = parsers::parse_order(reply, InfoSource::NewOrderApi, c.exchange);
        if (c.want) {
            ASSERT_TRUE(r) << r.error().message();
            EXPECT_EQ(r->symbol, *c.want);
            EXPECT_EQ(r->order_id, "12569099453");
            EXPECT_EQ(r->status, primitives::OrderStatus::Filled);
        } else {
            ASSERT_FALSE(r);
            const std::string text(c.symbol_json + 1, std::char_traits<char>::length(c.symbol_json) - 2);
            EXPECT_EQ(r.error(), primitives::ApiError::parse("unknown symbol: " + text));
        }
    }
}

}  // namespace
}  // namespace corvanite::binance::parse_order_market_test
