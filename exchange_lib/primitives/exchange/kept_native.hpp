#pragma once
// A venue's text of a symbol, written once per instrument on this thread: an order names one of
// the few instruments a connection trades, and writing the text again (upper-casing, joining)
// was a third of an order body. `Write` is a pure function of the symbol.
//
//     w.text_member("symbol", exchange::kept_native<&exchange::kucoin::symbol_to_native>(order.symbol));
#include <array>
#include <cstddef>
#include <string>

#include "exchange_lib/primitives/symbol.hpp"

namespace corvanite::exchange {

template <std::string (*Write)(const primitives::Symbol&)>
const std::string& kept_native(const primitives::Symbol& symbol) {
    struct Slot {
        primitives::Symbol symbol;
        std::string text;
    };
    // Filled in order and then taken over in turn, so the used slots come first.
    static constexpr std::size_t kSlots = 32;
    thread_local std::array<Slot, kSlots> slots;
    thread_local std::size_t used = 0;
    const std::size_t n = used < kSlots ? used : kSlots;
    for (std::size_t i = 0; i < n; ++i)
        if (slots[i].symbol == symbol) return slots[i].text;
    Slot& slot = slots[used++ % kSlots];
    if (used >= 2 * kSlots) used -= kSlots;  // stays past kSlots once full
    slot.symbol = symbol;
    slot.text = Write(symbol);
    return slot.text;
}

}  // namespace corvanite::exchange
