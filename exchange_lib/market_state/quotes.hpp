#pragma once
// The gate between a venue's book tickers and every price the system uses. A bid or ask that
// is zero, negative or not finite (a venue's empty book, a side it left out and a reader read
// as 0) is no price: such a quote is left out, so an empty book never shows a mid of ask/2
// and never values a holding at half its price. Stream records meet the gate where they
// become market state (MarketState::update); REST tickers where they enter a quote map.
#include <unordered_map>

#include "exchange_lib/primitives/market_data.hpp"
#include "exchange_lib/primitives/symbol.hpp"

namespace corvanite::market_state {

// REST book tickers by symbol: the warm-up's symbol table and the valuations read these.
using QuoteMap = std::unordered_map<primitives::Symbol, primitives::BookTicker>;

// Both sides finite and above 0.
bool usable_quote(const primitives::BookTicker& quote) noexcept;

// The one way a REST ticker enters a quote map: a usable quote replaces the symbol's entry,
// any other is left out (and true says it went in).
bool admit_quote(QuoteMap& quotes, const primitives::Symbol& symbol, const primitives::BookTicker& quote);

}  // namespace corvanite::market_state
