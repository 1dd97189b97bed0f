#pragma once
// How fast the fill read-back may ask a venue host, once for every venue: the host's request
// budget as the venue documents it (a weight per minute, and the weight of one trade-list read),
// of which the read-back spends a share, the rest being for the orders, lookups and polls the
// daemon sends the same host. A venue that documents no budget the read-back can use is asked
// a few reads a second. Reads of one host, from every executor, are spaced evenly: a round of
// many symbols never goes out in one burst.
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

namespace corvanite::api_module {

// The trade lists the read-back asks, one row each in the budget table.
enum class TradeList : std::uint8_t {
    BinanceFutures,    // GET /fapi/v1/userTrades
    BinanceSpot,       // GET /api/v3/myTrades, without an order id
    BinancePortfolio,  // GET /papi/v1/um/userTrades
    Hyperliquid,       // info userFillsByTime
    Undocumented,      // no budget the read-back can count against
};

struct ReadBudget {
    double weight_per_minute = 0;  // the host's budget
    double read_weight = 0;        // one read of the trade list
};

// The share of a host's budget the read-back spends at most.
inline constexpr double kReadBackShare = 0.5;

ReadBudget read_budget(TradeList list);

// Nanoseconds on runtime::Clock between two reads of `list` to one host.
std::int64_t read_gap_ns(TradeList list);

// Waits for the next read slot of the host of `url`; slots are taken in the order asked.
boost::asio::awaitable<void> pace_read(std::string url, TradeList list);

// Forgets every host's slots (tests).
void clear_read_slots();

}  // namespace corvanite::api_module
