#pragma once
// The product line a record of an account-wide private stream belongs to. One account's
// private stream may carry the orders, fills, positions and balances of several products
// (Bybit categories, OKX instrument types, Bitget unified categories, Gate.io spot and margin
// accounts, Hyperliquid perpetual and spot coins); each reader names the product from the
// venue's own field, and an executor is handed only the records of its own product.
#include <cstdint>
#include <string_view>

namespace corvanite::primitives {

enum class Product : std::uint8_t {
    Any = 0,    // the record names no product: every executor of the account reads it
    Spot,       // spot pairs of the spot account
    Margin,     // spot pairs traded on margin (isolated or cross)
    Perpetual,  // USDT- or USDC-settled perpetuals and swaps
    Inverse,    // coin-settled contracts
    Futures,    // dated delivery contracts
    Option,
    Other,      // a product the venue names that no executor trades
};

constexpr std::string_view product_name(Product p) {
    switch (p) {
        case Product::Any: return "Any";
        case Product::Spot: return "Spot";
        case Product::Margin: return "Margin";
        case Product::Perpetual: return "Perpetual";
        case Product::Inverse: return "Inverse";
        case Product::Futures: return "Futures";
        case Product::Option: return "Option";
        case Product::Other: return "Other";
    }
    return "Any";
}

// Whether an executor of `own` takes a record of `record`: a record that names no product goes
// to every executor, and an executor that names none takes everything.
constexpr bool admits(Product own, Product record) {
    return own == Product::Any || record == Product::Any || own == record;
}

// Whether an executor kind trades the product: a record of another product is read only to be
// left out, so a name of it that cannot be read is not worth a warning.
constexpr bool traded(Product p) { return p == Product::Any || p == Product::Spot || p == Product::Perpetual; }

}  // namespace corvanite::primitives
