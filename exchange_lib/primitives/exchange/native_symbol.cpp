#include "exchange_lib/primitives/exchange/native_symbol.hpp"

#include <cstddef>
#include <initializer_list>

#include "exchange_lib/primitives/exchange.hpp"
#include "exchange_lib/primitives/exchange/registry.hpp"
#include "exchange_lib/utils/text.hpp"

namespace corvanite::exchange {

using primitives::Asset;

namespace {

Asset lower(std::string_view text) { return Asset::lowercased(text); }

// Fixed codes made once: a reading would otherwise look the same text up again.
const Asset& usdt() {
    static const Asset a("usdt");
    return a;
}
const Asset& usdc() {
    static const Asset a("usdc");
    return a;
}
const Asset& btc() {
    static const Asset a("btc");
    return a;
}

Symbol lower_pair(std::string_view base, std::string_view quote) { return Symbol{lower(base), lower(quote)}; }

// Splits at the first `sep`; nothing when it is absent or either side is empty.
std::optional<Symbol> split_first_nonempty(std::string_view text, char sep) {
    const std::size_t at = text.find(sep);
    if (at == std::string_view::npos || at == 0 || at + 1 == text.size()) return std::nullopt;
    return lower_pair(text.substr(0, at), text.substr(at + 1));
}

// upper(text) ends with `upper_suffix` and something comes before it.
bool has_suffix_after_base(std::string_view text, std::string_view upper_suffix) {
    return text.size() > upper_suffix.size() && utils::iends_with(text, upper_suffix);
}

std::string_view before_suffix(std::string_view text, std::string_view suffix) {
    return text.substr(0, text.size() - suffix.size());
}

// One piece of a written native text: venue texts are upper-cased, fixed pieces kept.
struct Piece {
    std::string_view text;
    bool upper;
};
Piece up(const Asset& a) { return {a.text(), true}; }
Piece fixed(std::string_view t) { return {t, false}; }
// Kraken writes the asset "btc" (exactly) as XBT.
Piece kraken_code(const Asset& a) { return a.text() == "btc" ? fixed("XBT") : up(a); }

std::string join(std::initializer_list<Piece> pieces) {
    std::size_t n = 0;
    for (const Piece& p : pieces) n += p.text.size();
    std::string out;
    out.reserve(n);
    for (const Piece& p : pieces) {
        if (p.upper) {
            utils::append_upper(out, p.text);
        } else {
            out += p.text;
        }
    }
    return out;
}

}  // namespace

// ---- Binance (futures and spot) ----

std::optional<Symbol> binance::symbol_from_native(std::string_view text) {
    for (std::string_view quote : {"USDT", "USDC", "FDUSD", "ETH"}) {
        if (utils::iends_with(text, quote)) {
            const std::string_view rest = before_suffix(text, quote);
            return lower_pair(rest, text.substr(rest.size()));
        }
    }
    return std::nullopt;
}

std::string binance::symbol_to_native(const Symbol& s) { return join({up(s.base), up(s.quote)}); }

// ---- OKX ----

std::optional<Symbol> okx::symbol_from_native(std::string_view text) {
    const std::size_t first = text.find('-');
    if (first == std::string_view::npos) return std::nullopt;
    const std::string_view after = text.substr(first + 1);
    return lower_pair(text.substr(0, first), after.substr(0, after.find('-')));
}

std::string okx::symbol_to_native(const Symbol& s, InstrumentKind kind) {
    if (kind == InstrumentKind::Spot) return join({up(s.base), fixed("-"), up(s.quote)});
    return join({up(s.base), fixed("-"), up(s.quote), fixed("-SWAP")});
}

// ---- Aster ----

std::optional<Symbol> aster::symbol_from_native(std::string_view text) {
    if (!has_suffix_after_base(text, "USDT")) return std::nullopt;
    return Symbol{lower(before_suffix(text, "USDT")), usdt()};
}

// ---- Hyperliquid ----

std::optional<Symbol> hyperliquid::symbol_from_native(std::string_view text) {
    text = utils::trim(text);
    if (text.empty()) return std::nullopt;
    if (text.find('/') != std::string_view::npos) return split_first_nonempty(text, '/');
    return Symbol{lower(text), usdc()};
}

std::string hyperliquid::symbol_to_native(const Symbol& s, InstrumentKind kind) {
    if (kind == InstrumentKind::Spot) return join({up(s.base), fixed("/"), up(s.quote)});
    return join({up(s.base)});
}

// ---- Orderly ----

std::optional<Symbol> orderly::symbol_from_native(std::string_view text) {
    const std::size_t first = text.find('_');
    if (first == std::string_view::npos) return std::nullopt;
    const std::size_t second = text.find('_', first + 1);
    if (second == std::string_view::npos || text.find('_', second + 1) != std::string_view::npos) return std::nullopt;
    return lower_pair(text.substr(first + 1, second - first - 1), text.substr(second + 1));
}

std::string orderly::symbol_to_native(const Symbol& s, InstrumentKind kind) {
    if (kind == InstrumentKind::Spot) return join({fixed("SPOT_"), up(s.base), fixed("_"), up(s.quote)});
    return join({fixed("PERP_"), up(s.base), fixed("_USDC")});
}

// ---- Gate.io ----

std::optional<Symbol> gateio::symbol_from_native(std::string_view text) {
    const std::size_t at = text.find('_');
    if (at == std::string_view::npos || text.find('_', at + 1) != std::string_view::npos) return std::nullopt;
    return split_first_nonempty(text, '_');
}

std::string gateio::symbol_to_native(const Symbol& s) { return join({up(s.base), fixed("_"), up(s.quote)}); }

// ---- KuCoin ----

std::optional<Symbol> kucoin::futures_symbol_from_native(std::string_view text) {
    // BASE + USDT|USDC + "M", compared as sent: lower-case texts are not futures symbols.
    if (text.size() < 6 || text.back() != 'M') return std::nullopt;
    const std::string_view quote = text.substr(text.size() - 5, 4);
    if (quote != "USDT" && quote != "USDC") return std::nullopt;
    std::string_view base = text.substr(0, text.size() - 5);
    if (base == "XBT") base = "BTC";
    return lower_pair(base, quote);
}

std::optional<Symbol> kucoin::spot_symbol_from_native(std::string_view text) {
    return split_first_nonempty(text, '-');
}

std::string kucoin::symbol_to_native(const Symbol& s) {
    const Piece base = utils::iequals(s.base.text(), "BTC") ? fixed("XBT") : up(s.base);
    return join({base, up(s.quote), fixed("M")});
}

std::string kucoin::spot_symbol_to_native(const Symbol& s) { return join({up(s.base), fixed("-"), up(s.quote)}); }

// ---- Bybit ----

std::optional<Symbol> bybit::split_usdt_usdc(std::string_view text) {
    if (has_suffix_after_base(text, "USDT")) return Symbol{lower(before_suffix(text, "USDT")), usdt()};
    if (has_suffix_after_base(text, "USDC")) return Symbol{lower(before_suffix(text, "USDC")), usdc()};
    return std::nullopt;
}

std::optional<Symbol> bybit::symbol_from_native(std::string_view text, bool spot) {
    if (spot) {
        if (auto registered = registry::lookup(primitives::Exchange::Bybit, text)) return registered;
        return split_usdt_usdc(text);
    }
    if (has_suffix_after_base(text, "PERP")) return Symbol{lower(before_suffix(text, "PERP")), usdc()};
    return split_usdt_usdc(text);
}

std::string bybit::symbol_to_native(const Symbol& s, bool spot) {
    if (!spot && s.quote.text() == "usdc") return join({up(s.base), fixed("PERP")});
    return join({up(s.base), up(s.quote)});
}

// ---- Bitget ----

std::optional<Symbol> bitget::symbol_from_native(std::string_view text) {
    if (has_suffix_after_base(text, "PERP")) return Symbol{lower(before_suffix(text, "PERP")), usdc()};
    if (utils::iends_with(text, "USDT")) return Symbol{lower(before_suffix(text, "USDT")), usdt()};
    return std::nullopt;
}

std::optional<Symbol> bitget::split_usdt_usdc(std::string_view text, bool spot) {
    if (!spot) return symbol_from_native(text);
    if (auto registered = registry::lookup(primitives::Exchange::Bitget, text)) return registered;
    return bybit::split_usdt_usdc(text);
}

std::string bitget::symbol_to_native(const Symbol& s, bool spot) {
    if (!spot) return futures_symbol_to_native(s);
    return join({up(s.base), up(s.quote)});
}

std::string bitget::futures_symbol_to_native(const Symbol& s) { return bybit::symbol_to_native(s, false); }

// ---- Kraken (futures and spot) ----

std::optional<Symbol> kraken::futures_symbol_from_native(std::string_view text) {
    for (std::string_view prefix : {"PF_", "PI_", "FF_", "FI_"}) {
        if (utils::istarts_with(text, prefix)) {
            text.remove_prefix(prefix.size());
            break;
        }
    }
    text = text.substr(0, text.find('_'));  // drops a delivery date: XBTUSD_231229
    for (std::string_view quote : {"USDT", "USDC", "USD"}) {
        if (!has_suffix_after_base(text, quote)) continue;
        const std::string_view base = before_suffix(text, quote);
        return Symbol{utils::iequals(base, "XBT") ? btc() : lower(base), lower(text.substr(base.size()))};
    }
    return std::nullopt;
}

std::string kraken::futures_symbol_to_native(const Symbol& s) {
    return join({fixed("PF_"), kraken_code(s.base), kraken_code(s.quote)});
}

std::optional<Symbol> kraken::spot_symbol_from_native(std::string_view text) {
    auto pair = split_first_nonempty(text, '/');
    if (!pair) return std::nullopt;
    if (pair->base == "xbt") pair->base = btc();
    if (pair->quote == "xbt") pair->quote = btc();
    return pair;
}

std::string kraken::spot_symbol_to_native(const Symbol& s) {
    return join({kraken_code(s.base), fixed("/"), kraken_code(s.quote)});
}

std::string kraken::spot_pair(const Symbol& s) { return join({kraken_code(s.base), kraken_code(s.quote)}); }

std::string kraken::spot_ws_symbol(const Symbol& s) { return join({up(s.base), fixed("/"), up(s.quote)}); }

// ---- Deribit ----

std::optional<Symbol> deribit::symbol_from_native(std::string_view text) {
    constexpr std::string_view kPerpetual = "-PERPETUAL";
    if (text.ends_with(kPerpetual)) text.remove_suffix(kPerpetual.size());
    if (text.find('-') != std::string_view::npos) return std::nullopt;  // inverse and dated contracts
    return split_first_nonempty(text, '_');
}

std::string deribit::symbol_to_native(const Symbol& s, InstrumentKind kind) {
    if (kind == InstrumentKind::Spot) return join({up(s.base), fixed("_"), up(s.quote)});
    return join({up(s.base), fixed("_"), up(s.quote), fixed("-PERPETUAL")});
}

}  // namespace corvanite::exchange
