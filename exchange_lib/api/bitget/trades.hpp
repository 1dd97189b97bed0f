#pragma once
// The account's own fills since a time, read back after a private-stream gap: classic futures
// (/api/v2/mix/order/fills), classic spot (/api/v2/spot/trade/fills), unified
// (/api/v3/trade/fills). Each fill is an OrderFill-shaped Order with its trade id and info
// source QueryOrderApi, read like the private stream's fill pushes. Every page since the time
// is read; a list still going at the page cap is an error.
#include <cstdint>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/fwd.hpp>

#include "exchange_lib/api/bitget/rest.hpp"
#include "exchange_lib/primitives/order.hpp"
#include "exchange_lib/primitives/symbol.hpp"

namespace corvanite::bitget {

// Rows per page (Bitget's largest), and the pages read before the list counts as cut.
inline constexpr int kFillPageLimit = 100;
inline constexpr int kFillMaxPages = 50;

// The fill list of an answer: data[], data.fillList[] or data.list[]; Parse "fills: ..." else.
ApiResult<std::vector<primitives::Order>> parse_fills(const boost::json::value& data, BitgetAccountMode mode, bool spot);

namespace client {
boost::asio::awaitable<ApiResult<std::vector<primitives::Order>>> get_fills(const BitgetClient& client,
                                                                           const primitives::Symbol& symbol,
                                                                           std::int64_t since_ms);
}  // namespace client

namespace client_spot {
boost::asio::awaitable<ApiResult<std::vector<primitives::Order>>> get_fills(const BitgetSpotClient& client,
                                                                           const primitives::Symbol& symbol,
                                                                           std::int64_t since_ms);
}  // namespace client_spot

}  // namespace corvanite::bitget
