#pragma once
// The process-wide symbol registry: (exchange, upper-cased native text) -> Symbol, filled from
// the venues' spot instrument lists and consulted before each venue's fixed text rule.
// Entries are never removed; a later registration of the same key replaces the value.
#include <optional>
#include <string>
#include <string_view>

#include "exchange_lib/primitives/exchange.hpp"
#include "exchange_lib/primitives/instrument_kind.hpp"
#include "exchange_lib/primitives/symbol.hpp"

namespace corvanite::registry {

using primitives::Exchange;
using primitives::InstrumentKind;
using primitives::Symbol;

class SymbolRegistry;  // symbol_registry.hpp

// The process-wide registry, created empty on first use.
SymbolRegistry& global();

std::optional<Symbol> lookup(Exchange exchange, std::string_view native);
// `register` is a reserved word in C++, hence the longer name.
void register_symbol(Exchange exchange, std::string_view native, const Symbol& symbol);

// The registry first, then the exchange's reading rule (KuCoin: futures form, then spot form;
// Bybit: the derivative rule).
std::optional<Symbol> symbol_from_native(std::string_view native, Exchange exchange);
// The exchange's writing rule; never consults the registry. KuCoin gets its futures form,
// Aster the Binance form.
std::string symbol_to_native(const Symbol& symbol, InstrumentKind kind, Exchange exchange);
// The canonical form "base-quote" first, then symbol_from_native.
std::optional<Symbol> parse_symbol(std::string_view text, Exchange exchange);

}  // namespace corvanite::registry
