#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "exchange_lib/primitives/debug_text.hpp"
#include "exchange_lib/primitives/product.hpp"
#include "exchange_lib/primitives/symbol.hpp"

namespace corvanite::primitives {

// Amount of one asset (the asset is its key in the map that holds it).
struct Balance {
    double amount = 0.0;
    std::int64_t update_ts_ms = 0;

    friend bool operator==(const Balance&, const Balance&) = default;
};

// Position in one symbol (its key in the map that holds it).
struct Position {
    double size = 0.0;  // signed: positive long, negative short
    double entry_price = 0.0;
    std::int64_t update_ts_ms = 0;
    // What the venue said the position belongs to, where one account's list holds several products.
    Product product = Product::Any;

    friend bool operator==(const Position&, const Position&) = default;
};

// Files a position of a list that may name one symbol under several products (Kraken's
// PF_XBTUSD beside PI_XBTUSD): a product an executor trades is kept over one none trades, so
// the executor's own position is never hidden behind another product's.
template <class Map>
void file_position(Map& positions, const Symbol& symbol, const Position& p) {
    auto [it, added] = positions.try_emplace(symbol, p);
    if (!added && (traded(p.product) || !traded(it->second.product))) it->second = p;
}

struct MarginInfo {
    double ratio = 0.0;  // as the venue reports it

    friend bool operator==(const MarginInfo&, const MarginInfo&) = default;
};

struct FeeRate {
    double taker = 0.0;  // fractions of notional
    double maker = 0.0;

    friend bool operator==(const FeeRate&, const FeeRate&) = default;
};

struct FundingFeeRecord {
    Symbol symbol;
    double amount = 0.0;  // as the venue reports it, sign included
    Asset asset;          // asset it is paid in
    std::int64_t ts_ms = 0;
    std::string tran_id;  // the venue's transaction id

    friend bool operator==(const FundingFeeRecord&, const FundingFeeRecord&) = default;
};

// Classic: the venue's version-2 endpoints; Uta: the unified trading account (version 3).
enum class BitgetAccountMode : std::uint8_t { Classic = 0, Uta = 1 };

constexpr std::string_view bitget_account_mode_name(BitgetAccountMode m) {
    return m == BitgetAccountMode::Classic ? "Classic" : "Uta";
}
inline void debug_append(std::string& out, BitgetAccountMode m) { out += bitget_account_mode_name(m); }

void debug_append(std::string& out, const Balance& v);
void debug_append(std::string& out, const Position& v);
void debug_append(std::string& out, const MarginInfo& v);
void debug_append(std::string& out, const FeeRate& v);
void debug_append(std::string& out, const FundingFeeRecord& v);

}  // namespace corvanite::primitives
