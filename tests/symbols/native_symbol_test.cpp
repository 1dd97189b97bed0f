#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>

#include "exchange_lib/primitives/exchange.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"
#include "exchange_lib/primitives/exchange/registry.hpp"

namespace corvanite::native_symbol_test {
namespace {

using primitives::Exchange;
using primitives::InstrumentKind;
using primitives::Symbol;
using K = InstrumentKind;
using E = Exchange;

std::optional<Symbol> sym(const char* base, const char* quote) { return Symbol{base, quote}; }
constexpr std::nullopt_t none = std::nullopt;

std::string show(const std::optional<Symbol>& s) { return s ? s->base.text() + "/" + s->quote.text() : "nothing"; }

// None of these native texts is ever registered by any test of this program.
struct RoundTrip {
    Exchange exchange;
    InstrumentKind kind;
    Symbol symbol;
    std::string native;
    std::optional<Symbol> read_back;
};

const RoundTrip kRoundTrips[] = {
    {E::BinanceFutures, K::Perpetual, {"btc", "usdt"}, "BTCUSDT", sym("btc", "usdt")},
    {E::BinanceFutures, K::TradFiPerpetual, {"xau", "usdt"}, "XAUUSDT", sym("xau", "usdt")},
    {E::Binance, K::Spot, {"btc", "usdt"}, "BTCUSDT", sym("btc", "usdt")},
    {E::Binance, K::Spot, {"eth", "fdusd"}, "ETHFDUSD", sym("eth", "fdusd")},
    {E::Binance, K::Spot, {"sol", "eth"}, "SOLETH", sym("sol", "eth")},
    {E::Binance, K::Spot, {"eth", "btc"}, "ETHBTC", none},
    {E::Binance, K::Spot, {"btc", "dai"}, "BTCDAI", none},
    {E::Okx, K::Swap, {"btc", "usdt"}, "BTC-USDT-SWAP", sym("btc", "usdt")},
    {E::Okx, K::Spot, {"eth", "usdc"}, "ETH-USDC", sym("eth", "usdc")},
    {E::Hyperliquid, K::Perpetual, {"btc", "usdc"}, "BTC", sym("btc", "usdc")},
    {E::Hyperliquid, K::Perpetual, {"eth", "usdt"}, "ETH", sym("eth", "usdc")},
    {E::Hyperliquid, K::Spot, {"purr", "usdc"}, "PURR/USDC", sym("purr", "usdc")},
    {E::Aster, K::Perpetual, {"btc", "usdt"}, "BTCUSDT", sym("btc", "usdt")},
    {E::Aster, K::Spot, {"btc", "usdc"}, "BTCUSDC", none},
    {E::Orderly, K::Perpetual, {"btc", "usdc"}, "PERP_BTC_USDC", sym("btc", "usdc")},
    {E::Orderly, K::Perpetual, {"eth", "usdt"}, "PERP_ETH_USDC", sym("eth", "usdc")},
    {E::Orderly, K::Spot, {"eth", "usdc"}, "SPOT_ETH_USDC", sym("eth", "usdc")},
    {E::Gateio, K::Perpetual, {"btc", "usdt"}, "BTC_USDT", sym("btc", "usdt")},
    {E::Gateio, K::Spot, {"doge", "usdt"}, "DOGE_USDT", sym("doge", "usdt")},
    {E::Kucoin, K::Perpetual, {"btc", "usdt"}, "XBTUSDTM", sym("btc", "usdt")},
    {E::Kucoin, K::Spot, {"eth", "usdc"}, "ETH-USDC", sym("eth", "usdc")},
    {E::Bybit, K::Perpetual, {"btc", "usdc"}, "BTCPERP", sym("btc", "usdc")},
    {E::Bybit, K::Perpetual, {"btc", "usdt"}, "BTCUSDT", sym("btc", "usdt")},
    {E::Bybit, K::Spot, {"btc", "usdc"}, "BTCUSDC", sym("btc", "usdc")},
    {E::Bitget, K::Perpetual, {"btc", "usdc"}, "BTCPERP", sym("btc", "usdc")},
    {E::Bitget, K::Perpetual, {"eth", "usdt"}, "ETHUSDT", sym("eth", "usdt")},
    {E::Bitget, K::Spot, {"btc", "usdc"}, "BTCUSDC", none},
    {E::KrakenFutures, K::Perpetual, {"btc", "usd"}, "PF_XBTUSD", sym("btc", "usd")},
    {E::KrakenFutures, K::Perpetual, {"sol", "usdt"}, "PF_SOLUSDT", sym("sol", "usdt")},
    {E::Kraken, K::Spot, {"btc", "usd"}, "XBT/USD", sym("btc", "usd")},
    {E::Kraken, K::Spot, {"eth", "btc"}, "ETH/XBT", sym("eth", "btc")},
    {E::Deribit, K::Perpetual, {"btc", "usdc"}, "BTC_USDC-PERPETUAL", sym("btc", "usdc")},
    {E::Deribit, K::Spot, {"eth", "usdc"}, "ETH_USDC", sym("eth", "usdc")},
};

TEST(NativeSymbol, RoundTripsOnEveryExchange) {
    std::set<Exchange> covered;
    for (const RoundTrip& r : kRoundTrips) {
        const std::string where = std::string(primitives::exchange_name(r.exchange)) + " " + r.native;
        EXPECT_EQ(registry::symbol_to_native(r.symbol, r.kind, r.exchange), r.native) << where;
        EXPECT_EQ(show(registry::symbol_from_native(r.native, r.exchange)), show(r.read_back)) << where;
        covered.insert(r.exchange);
    }
    EXPECT_EQ(covered.size(), static_cast<std::size_t>(primitives::kExchangeCount));
}

struct Read {
    Exchange exchange;
    std::string native;
    std::optional<Symbol> want;
};

TEST(NativeSymbol, ReadingRulesAndRefusals) {
    const Read cases[] = {
        // Binance: the first known quote suffix, any case; the base may be empty.
        {E::Binance, "btcusdt", sym("btc", "usdt")},
        {E::BinanceFutures, "1000PEPEUSDC", sym("1000pepe", "usdc")},
        {E::Binance, "USDT", sym("", "usdt")},
        {E::Binance, "BTCUSD", none},
        {E::Binance, "", none},
        // OKX: first two dash pieces, further pieces ignored, empty ones accepted.
        {E::Okx, "btc-usdt", sym("btc", "usdt")},
        {E::Okx, "BTC-USD-250328", sym("btc", "usd")},
        {E::Okx, "-USDT", sym("", "usdt")},
        {E::Okx, "BTCUSDT", none},
        // Aster: USDT-quoted with a base.
        {E::Aster, "ethusdt", sym("eth", "usdt")},
        {E::Aster, "USDT", none},
        // Hyperliquid: trimmed; a slash splits spot pairs, anything else is a coin.
        {E::Hyperliquid, "  BTC \t", sym("btc", "usdc")},
        {E::Hyperliquid, "\u00a0SOL\u3000", sym("sol", "usdc")},
        {E::Hyperliquid, "   ", none},
        {E::Hyperliquid, "", none},
        {E::Hyperliquid, "/USDC", none},
        {E::Hyperliquid, "PURR/", none},
        {E::Hyperliquid, "A/B/C", sym("a", "b/c")},
        {E::Hyperliquid, "@107", sym("@107", "usdc")},
        // Orderly: exactly three underscore pieces; the first is not looked at.
        {E::Orderly, "anything_ETH_USDC", sym("eth", "usdc")},
        {E::Orderly, "PERP_BTC", none},
        {E::Orderly, "PERP_BTC_USDC_X", none},
        {E::Orderly, "BTC-USDC", none},
        // Gate.io: exactly two non-empty underscore pieces.
        {E::Gateio, "btc_usdt", sym("btc", "usdt")},
        {E::Gateio, "BTC_", none},
        {E::Gateio, "_USDT", none},
        {E::Gateio, "BTC_USDT_20240329", none},
        {E::Gateio, "BTCUSDT", none},
        // KuCoin: the futures form as sent (upper case), then the spot form.
        {E::Kucoin, "ETHUSDCM", sym("eth", "usdc")},
        {E::Kucoin, "BTC-USDT", sym("btc", "usdt")},
        {E::Kucoin, "XBT-USDT", sym("xbt", "usdt")},
        {E::Kucoin, "xbtusdtm", none},
        {E::Kucoin, "XBTUSDM", none},
        {E::Kucoin, "USDTM", none},
        {E::Kucoin, "XBTUSDT", none},
        {E::Kucoin, "BTC-", none},
        // Bybit through the registry entry point: the derivative rule.
        {E::Bybit, "ethperp", sym("eth", "usdc")},
        {E::Bybit, "ETHUSDC", sym("eth", "usdc")},
        {E::Bybit, "PERP", none},
        {E::Bybit, "USDT", none},
        {E::Bybit, "BTCDAI", none},
        // Bitget: PERP with a base, or USDT.
        {E::Bitget, "btcperp", sym("btc", "usdc")},
        {E::Bitget, "PERP", none},
        {E::Bitget, "BTCUSDC", none},
        // Kraken futures: prefix, then the part before the first underscore.
        {E::KrakenFutures, "pi_xbtusd", sym("btc", "usd")},
        {E::KrakenFutures, "PF_ETHUSD", sym("eth", "usd")},
        {E::KrakenFutures, "PF_ETHUSDC", sym("eth", "usdc")},
        {E::KrakenFutures, "FI_XBTUSD_231229", sym("btc", "usd")},
        {E::KrakenFutures, "FF_ETHUSD_231229", sym("eth", "usd")},
        {E::KrakenFutures, "XBTUSD", sym("btc", "usd")},
        {E::KrakenFutures, "PF_USD", none},
        {E::KrakenFutures, "PF_XBTEUR", none},
        {E::KrakenFutures, "PF", none},
        // Kraken spot: XBT in any case is btc.
        {E::Kraken, "xbt/usd", sym("btc", "usd")},
        {E::Kraken, "BTC/USD", sym("btc", "usd")},
        {E::Kraken, "XBT/xBt", sym("btc", "btc")},
        {E::Kraken, "XBTUSD", none},
        {E::Kraken, "/USD", none},
        {E::Kraken, "XBT/", none},
        // Deribit: linear perpetuals and spot only, upper-case suffix as sent.
        {E::Deribit, "BTC_USDC", sym("btc", "usdc")},
        {E::Deribit, "BTC-PERPETUAL", none},
        {E::Deribit, "btc_usdc-perpetual", none},
        {E::Deribit, "BTC-29MAR24", none},
        {E::Deribit, "BTC", none},
        {E::Deribit, "-PERPETUAL", none},
    };
    for (const Read& c : cases) {
        EXPECT_EQ(show(registry::symbol_from_native(c.native, c.exchange)), show(c.want))
            << primitives::exchange_name(c.exchange) << " '" << c.native << "'";
    }
}

TEST(NativeSymbol, ReadersMakeLowerCaseAssets) {
    const auto s = exchange::okx::symbol_from_native("Btc-UsDt-SWAP");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->base.text(), "btc");
    EXPECT_EQ(s->quote.text(), "usdt");
    const auto k = exchange::kucoin::futures_symbol_from_native("XBTUSDTM");
    ASSERT_TRUE(k);
    EXPECT_EQ(k->base.text(), "btc");
    EXPECT_EQ(k->quote.text(), "usdt");
}

TEST(NativeSymbol, SpotFlagsOfBybitAndBitget) {
    using namespace exchange;
    // Spot readers never apply the PERP rule; derivative readers split USDT / USDC as before.
    EXPECT_EQ(show(bybit::symbol_from_native("BTCPERP", true)), "nothing");
    EXPECT_EQ(show(bybit::symbol_from_native("BTCPERP", false)), "btc/usdc");
    EXPECT_EQ(show(bybit::symbol_from_native("ethusdc", true)), "eth/usdc");
    EXPECT_EQ(show(bybit::symbol_from_native("ETHUSDT", false)), "eth/usdt");
    EXPECT_EQ(show(bybit::split_usdt_usdc("USDCUSDT")), "usdc/usdt");
    EXPECT_EQ(show(bybit::split_usdt_usdc("BTCDAI")), "nothing");

    EXPECT_EQ(show(bitget::split_usdt_usdc("BTCUSDC", true)), "btc/usdc");
    EXPECT_EQ(show(bitget::split_usdt_usdc("BTCUSDC", false)), "nothing");
    EXPECT_EQ(show(bitget::split_usdt_usdc("BTCPERP", false)), "btc/usdc");
    EXPECT_EQ(show(bitget::split_usdt_usdc("BTCPERP", true)), "nothing");
}

TEST(NativeSymbol, WritingForms) {
    using namespace exchange;
    struct Case {
        std::string got, want;
    };
    const Symbol btc_usdt{"btc", "usdt"};
    const Symbol btc_usd{"btc", "usd"};
    const Symbol btc_usdc{"btc", "usdc"};
    const Case cases[] = {
        {kucoin::spot_symbol_to_native(btc_usdt), "BTC-USDT"},
        {kucoin::symbol_to_native(Symbol{"BTC", "usdt"}), "XBTUSDTM"},
        {kucoin::symbol_to_native(Symbol{"eth", "btc"}), "ETHBTCM"},  // the quote is never mapped
        {kraken::spot_pair(btc_usd), "XBTUSD"},
        {kraken::spot_pair(Symbol{"eth", "btc"}), "ETHXBT"},
        {kraken::spot_ws_symbol(btc_usd), "BTC/USD"},
        {kraken::spot_symbol_to_native(Symbol{"eth", "btc"}), "ETH/XBT"},
        {kraken::futures_symbol_to_native(Symbol{"BTC", "usd"}), "PF_BTCUSD"},  // only "btc" exactly maps
        {bitget::futures_symbol_to_native(btc_usdc), "BTCPERP"},
        {bitget::futures_symbol_to_native(btc_usdt), "BTCUSDT"},
        {bitget::symbol_to_native(btc_usdc, true), "BTCUSDC"},
        {bybit::symbol_to_native(btc_usdc, true), "BTCUSDC"},
        {bybit::symbol_to_native(Symbol{"btc", "USDC"}, false), "BTCUSDC"},  // compared as stored
        {okx::symbol_to_native(btc_usdt, K::Perpetual), "BTC-USDT-SWAP"},
        {hyperliquid::symbol_to_native(btc_usdc, K::TradFiPerpetual), "BTC"},
        {deribit::symbol_to_native(btc_usdc, K::Swap), "BTC_USDC-PERPETUAL"},
        {orderly::symbol_to_native(Symbol{"", "usdt"}, K::Perpetual), "PERP__USDC"},
        {binance::symbol_to_native(Symbol{"1000pepe", "usdt"}), "1000PEPEUSDT"},
        {registry::symbol_to_native(btc_usdt, K::Spot, E::Aster), "BTCUSDT"},
        {registry::symbol_to_native(btc_usdt, K::Spot, E::Kucoin), "BTC-USDT"},
        {registry::symbol_to_native(btc_usdt, K::Perpetual, E::Kucoin), "XBTUSDTM"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(NativeSymbol, ParseSymbolTriesTheCanonicalFormFirst) {
    const Read cases[] = {
        {E::Okx, "BTC-USDT", sym("btc", "usdt")},
        {E::Okx, "BTC-USDT-SWAP", sym("btc", "usdt")},
        {E::Hyperliquid, "BTC", sym("btc", "usdc")},
        {E::Binance, " eth - usdc ", sym("eth", "usdc")},
        {E::Binance, "ETHUSDC", sym("eth", "usdc")},
        // Two dash pieces are base and quote whatever the venue writes.
        {E::KrakenFutures, "xbt-usd", sym("xbt", "usd")},
        {E::Gateio, "BTC_USDT", sym("btc", "usdt")},
        {E::Deribit, "BTC-PERPETUAL", sym("btc", "perpetual")},
        {E::Deribit, "BTC-29MAR24-PERPETUAL", none},
        {E::Binance, "ETHBTC", none},
    };
    for (const Read& c : cases) {
        EXPECT_EQ(show(registry::parse_symbol(c.native, c.exchange)), show(c.want))
            << primitives::exchange_name(c.exchange) << " '" << c.native << "'";
    }
}

}  // namespace
}  // namespace corvanite::native_symbol_test
