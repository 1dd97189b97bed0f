#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "exchange_lib/primitives/debug_text.hpp"
#include "exchange_lib/primitives/exchange.hpp"
#include "exchange_lib/primitives/symbol.hpp"

namespace corvanite::primitives {

enum class Side : std::uint8_t { Buy = 0, Sell = 1 };

constexpr std::string_view side_name(Side s) { return s == Side::Buy ? "Buy" : "Sell"; }
inline void debug_append(std::string& out, Side s) { out += side_name(s); }

// One candle (1-minute candles from the streams and history fetches).
struct Bar {
    double open = 0.0;
    double high = 0.0;
    double low = 0.0;
    double close = 0.0;
    double volume = 0.0;        // base quantity
    double quote_volume = 0.0;  // quote quantity
    std::int64_t open_ts_ms = 0;
    std::int64_t close_ts_ms = 0;

    friend bool operator==(const Bar&, const Bar&) = default;
};

// Best bid and offer.
struct BookTicker {
    double bid = 0.0;
    double ask = 0.0;
    double bid_size = 0.0;
    double ask_size = 0.0;
    std::optional<std::uint64_t> seq_num;  // the venue's update number, where the feed has one
    std::int64_t ts_ms = 0;                // venue time of the quote

    friend bool operator==(const BookTicker&, const BookTicker&) = default;
};

// One public trade.
struct Trade {
    Side side = Side::Buy;  // the taker's side
    double price = 0.0;
    double size = 0.0;
    std::int64_t ts_ms = 0;

    friend bool operator==(const Trade&, const Trade&) = default;
};

struct FundingRate {
    std::int64_t calc_ts_ms = 0;
    std::int64_t funding_interval_hours = 0;
    double funding_rate = 0.0;  // fraction of notional per interval
    double mark_price = 0.0;

    friend bool operator==(const FundingRate&, const FundingRate&) = default;
};

struct BookLevel {
    double price = 0.0;
    double size = 0.0;

    friend bool operator==(const BookLevel&, const BookLevel&) = default;
};

// One order-book message: a whole-book snapshot or an update of the levels it lists.
struct BookL2 {
    bool is_snapshot = false;
    std::vector<BookLevel> bids;
    std::vector<BookLevel> asks;
    std::uint64_t n_level = 0;        // levels per side the feed carries; 0 when not stated
    std::int64_t seq_num = 0;         // last change in this message
    std::int64_t prev_seq_num = 0;    // seq_num of the message before, where stated
    std::int64_t first_seq_num = 0;   // first change in this message
    std::int64_t ts_ms = 0;

    friend bool operator==(const BookL2&, const BookL2&) = default;
};

// The payload kinds, in this order: Candlestick, BookTicker, Trade, FundingRate, BookL2.
using MarketData = std::variant<Bar, BookTicker, Trade, FundingRate, BookL2>;

// The variant name of a payload (Candlestick for a Bar).
std::string_view market_data_kind_name(const MarketData& v);

// One market-data message.
struct DataMsg {
    Exchange exchange = Exchange::BinanceFutures;
    Symbol symbol;
    MarketData payload;
    std::int64_t local_ts_ms = 0;  // utils::now_ms when the venue message was turned into this record

    friend bool operator==(const DataMsg&, const DataMsg&) = default;
};

void debug_append(std::string& out, const Bar& v);
void debug_append(std::string& out, const BookTicker& v);
void debug_append(std::string& out, const Trade& v);
void debug_append(std::string& out, const FundingRate& v);
void debug_append(std::string& out, const BookLevel& v);
void debug_append(std::string& out, const BookL2& v);
void debug_append(std::string& out, const MarketData& v);
void debug_append(std::string& out, const DataMsg& v);

}  // namespace corvanite::primitives
