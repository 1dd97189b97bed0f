#pragma once
// The account's own fills over REST (futures and spot "/api/v1/fills"), read back after a gap
// in the private stream. Rows become OrderFill records like the pushed ones (info source
// QueryOrderApi), so the executor can match them by order and trade id.
#include <cstdint>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/fwd.hpp>

#include "exchange_lib/api/kucoin/rest.hpp"
#include "exchange_lib/primitives/order.hpp"

namespace corvanite::kucoin {

struct FillPage {
    std::vector<primitives::Order> fills;
    std::optional<std::int64_t> current_page;
    std::optional<std::int64_t> total_page;
};

// A row that cannot be read is skipped with a WARN; a page without "items" is an error.
ApiResult<FillPage> parse_fills(const boost::json::value& data, bool spot);

// Every fill of `symbol` since `since_ms`, page after page (100 a page, at most 100 pages:
// more is an error, never a short list).
boost::asio::awaitable<ApiResult<std::vector<primitives::Order>>> get_fills(const KucoinClient& client,
                                                                           primitives::Symbol symbol, bool spot,
                                                                           std::int64_t since_ms);

}  // namespace corvanite::kucoin
