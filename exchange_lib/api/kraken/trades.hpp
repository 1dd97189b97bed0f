#pragma once
// The account's recent fills over REST, read back after a private-stream gap: futures
// GET /api/v3/fills (the last 100 of the account) and spot TradesHistory from a start time.
// Each fill is an Order as the private feed would send it, with the venue's trade id and
// info source QueryOrderApi; only fills at or after `since_ms` of the listed symbols are kept.
#include <cstdint>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/fwd.hpp>

#include "exchange_lib/api/kraken/parse_spot.hpp"
#include "exchange_lib/api/kraken/rest.hpp"
#include "exchange_lib/api/kraken/rest_spot.hpp"
#include "exchange_lib/primitives/order.hpp"

namespace corvanite::kraken {

namespace parsers {
ApiResult<std::vector<primitives::Order>> parse_fills(const boost::json::value& doc,
                                                      const std::vector<primitives::Symbol>& symbols,
                                                      std::int64_t since_ms);
}
namespace parsers_spot {
ApiResult<std::vector<primitives::Order>> parse_trades_history(const boost::json::value& doc, const AssetMap& assets,
                                                               const std::vector<primitives::Symbol>& symbols,
                                                               std::int64_t since_ms);
}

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
