#include "exchange_lib/market_state/quotes.hpp"

#include <cmath>

namespace corvanite::market_state {

namespace {
bool usable_price(double p) noexcept { return std::isfinite(p) && p > 0.0; }
}  // namespace

bool usable_quote(const primitives::BookTicker& quote) noexcept {
    return usable_price(quote.bid) && usable_price(quote.ask);
}

bool admit_quote(QuoteMap& quotes, const primitives::Symbol& symbol, const primitives::BookTicker& quote) {
    if (!usable_quote(quote)) return false;
    quotes.insert_or_assign(symbol, quote);
    return true;
}

}  // namespace corvanite::market_state
