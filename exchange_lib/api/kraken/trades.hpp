#pragma once
// The account's recent fills over REST, read back after a private-stream gap: futures
// GET /api/v3/fills (100 a page, newest first, older pages by "lastFillTime") and spot
// TradesHistory from a start time (50 a page, newest first, further pages by "ofs"). Every
// page back to `since_ms` is read; a list still going at the page cap is an error.
// Each fill is an Order as the private feed would send it, with the venue's trade id and
// info source QueryOrderApi; only fills at or after `since_ms` of the listed symbols are kept.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/fwd.hpp>

#include "exchange_lib/api/kraken/parse_spot.hpp"
#include "exchange_lib/api/kraken/rest.hpp"
#include "exchange_lib/api/kraken/rest_spot.hpp"
#include "exchange_lib/primitives/order.hpp"

namespace corvanite::kraken {

inline constexpr int kFillsPageRows = 100;
inline constexpr int kFillsMaxPages = 50;
inline constexpr int kTradesMaxPages = 100;

namespace parsers {
ApiResult<std::vector<primitives::Order>> parse_fills(const boost::json::value& doc,
                                                      const std::vector<primitives::Symbol>& symbols,
                                                      std::int64_t since_ms);
// After a full page whose oldest fill is not older than `since_ms`: that fill's time, which
// asks the page before it.
std::optional<std::string> next_fills_page(const boost::json::value& doc, std::int64_t since_ms);
}  // namespace parsers
namespace parsers_spot {
ApiResult<std::vector<primitives::Order>> parse_trades_history(const boost::json::value& doc, const AssetMap& assets,
                                                               const std::vector<primitives::Symbol>& symbols,
                                                               std::int64_t since_ms);
// The offset of the page after the one read at `offset`, while the answer's count goes on.
std::optional<std::int64_t> next_trades_offset(const boost::json::value& doc, std::int64_t offset);
}  // namespace parsers_spot

namespace client {
boost::asio::awaitable<ApiResult<std::vector<primitives::Order>>> get_fills(KrakenFuturesClient client,
                                                                            std::vector<primitives::Symbol> symbols,
                                                                            std::int64_t since_ms);
}
namespace client_spot {
boost::asio::awaitable<ApiResult<std::vector<primitives::Order>>> get_trades_history(
    KrakenSpotClient client, parsers_spot::AssetMap assets, std::vector<primitives::Symbol> symbols,
    std::int64_t since_ms);
}

}  // namespace corvanite::kraken
