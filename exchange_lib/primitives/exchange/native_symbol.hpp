#pragma once
// Each venue's native symbol text <-> Symbol. Readers give nothing for a text they cannot
// split, never an error; writers never fail and test nothing. Readers run on every
// market-data and order message: they allocate only the asset texts they return.
#include <optional>
#include <string>
#include <string_view>

#include "exchange_lib/primitives/instrument_kind.hpp"
#include "exchange_lib/primitives/symbol.hpp"

namespace corvanite::exchange {

using primitives::InstrumentKind;
using primitives::Symbol;

namespace binance {
// Quote is the first of usdt, usdc, fdusd, eth the text ends with (any case): BTCUSDT.
std::optional<Symbol> symbol_from_native(std::string_view text);
std::string symbol_to_native(const Symbol& s);  // BTCUSDT
}  // namespace binance

namespace okx {
std::optional<Symbol> symbol_from_native(std::string_view text);  // BTC-USDT, BTC-USDT-SWAP
std::string symbol_to_native(const Symbol& s, InstrumentKind kind);
}  // namespace okx

namespace aster {
std::optional<Symbol> symbol_from_native(std::string_view text);  // USDT-quoted only
}  // namespace aster

namespace hyperliquid {
std::optional<Symbol> symbol_from_native(std::string_view text);  // PURR/USDC, or a coin (quote usdc)
std::string symbol_to_native(const Symbol& s, InstrumentKind kind);
}  // namespace hyperliquid

namespace orderly {
std::optional<Symbol> symbol_from_native(std::string_view text);  // PERP_BTC_USDC, SPOT_ETH_USDC
std::string symbol_to_native(const Symbol& s, InstrumentKind kind);
}  // namespace orderly

namespace gateio {
std::optional<Symbol> symbol_from_native(std::string_view text);  // BTC_USDT
std::string symbol_to_native(const Symbol& s);
}  // namespace gateio

namespace kucoin {
std::optional<Symbol> futures_symbol_from_native(std::string_view text);  // XBTUSDTM (case-sensitive)
std::optional<Symbol> spot_symbol_from_native(std::string_view text);     // BTC-USDT
std::string symbol_to_native(const Symbol& s);                            // XBTUSDTM
std::string spot_symbol_to_native(const Symbol& s);                       // BTC-USDT
}  // namespace kucoin

namespace bybit {
// BTCUSDT / BTCUSDC; nothing for other quotes.
std::optional<Symbol> split_usdt_usdc(std::string_view text);
// Spot consults the symbol registry first; derivatives read BTCPERP as btc/usdc.
std::optional<Symbol> symbol_from_native(std::string_view text, bool spot);
std::string symbol_to_native(const Symbol& s, bool spot);
}  // namespace bybit

namespace bitget {
// Derivative texts: BTCPERP (btc/usdc) and BTCUSDT.
std::optional<Symbol> symbol_from_native(std::string_view text);
// Spot consults the symbol registry first, then splits USDT / USDC.
std::optional<Symbol> split_usdt_usdc(std::string_view text, bool spot);
std::string symbol_to_native(const Symbol& s, bool spot);
std::string futures_symbol_to_native(const Symbol& s);
}  // namespace bitget

namespace kraken {
std::optional<Symbol> futures_symbol_from_native(std::string_view text);  // PF_XBTUSD
std::string futures_symbol_to_native(const Symbol& s);                    // PF_XBTUSD
std::optional<Symbol> spot_symbol_from_native(std::string_view text);     // XBT/USD
std::string spot_symbol_to_native(const Symbol& s);                       // XBT/USD
std::string spot_pair(const Symbol& s);                                   // XBTUSD (REST pair name)
std::string spot_ws_symbol(const Symbol& s);                              // BTC/USD (market-data subscriptions)
}  // namespace kraken

namespace deribit {
std::optional<Symbol> symbol_from_native(std::string_view text);  // BTC_USDC, BTC_USDC-PERPETUAL
std::string symbol_to_native(const Symbol& s, InstrumentKind kind);
}  // namespace deribit

}  // namespace corvanite::exchange
