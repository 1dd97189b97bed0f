#include "exchange_lib/primitives/symbol.hpp"

#include "exchange_lib/utils/text.hpp"

namespace corvanite::primitives {

Asset Asset::lowercased(std::string_view text) { return Asset(utils::to_lower(text)); }

bool Asset::is_stablecoin() const {
    for (std::string_view s : kStablecoins) {
        if (text_ == s) return true;
    }
    return false;
}

std::optional<Symbol> Symbol::parse_canonical(std::string_view text) {
    const std::size_t dash = text.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    std::string_view base = text.substr(0, dash);
    std::string_view quote = text.substr(dash + 1);
    if (quote.find('-') != std::string_view::npos) return std::nullopt;
    base = utils::trim(base);
    quote = utils::trim(quote);
    if (base.empty() || quote.empty()) return std::nullopt;
    return Symbol{Asset::lowercased(base), Asset::lowercased(quote)};
}

std::string Symbol::concat() const {
    std::string out;
    out.reserve(base.text().size() + quote.text().size());
    out += base.text();
    out += quote.text();
    return out;
}

}  // namespace corvanite::primitives
