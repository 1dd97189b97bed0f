#pragma once
#include <cstdint>
#include <string_view>

namespace corvanite::primitives {

// A venue; the numeric tag is the position in this list and never changes.
enum class Exchange : std::uint8_t {
    BinanceFutures = 0,
    Binance = 1,
    Okx = 2,
    Hyperliquid = 3,
    Aster = 4,
    Orderly = 5,
    Gateio = 6,
    Kucoin = 7,
    Bybit = 8,
    Bitget = 9,
    KrakenFutures = 10,
    Kraken = 11,
    Deribit = 12,
};

inline constexpr int kExchangeCount = 13;

// The variant name, as log lines show it.
constexpr std::string_view exchange_name(Exchange e) {
    constexpr std::string_view names[] = {"BinanceFutures", "Binance", "Okx",     "Hyperliquid", "Aster",
                                          "Orderly",        "Gateio",  "Kucoin",  "Bybit",       "Bitget",
                                          "KrakenFutures",  "Kraken",  "Deribit"};
    return names[static_cast<int>(e)];
}

}  // namespace corvanite::primitives
