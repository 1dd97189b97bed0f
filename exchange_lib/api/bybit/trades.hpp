#pragma once
// The account's own executions on one symbol, read back over REST after a gap in the private
// stream (GET /v5/execution/list). Rows have the shape of the "execution" push, so each
// becomes the fill record the push gives (an OrderFill's order), with info source
// QueryOrderApi; rows other than trades are left out.
#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/fwd.hpp>

#include "exchange_lib/api/bybit/rest.hpp"
#include "exchange_lib/primitives/order.hpp"
#include "exchange_lib/primitives/symbol.hpp"

namespace corvanite::bybit {

inline constexpr int kExecutionPageLimit = 100;
inline constexpr int kExecutionMaxPages = 20;

namespace parsers {
// One page's `result`: its trades, and the cursor of the next page (empty when none).
struct ExecutionPage {
    std::vector<primitives::Order> fills;
    std::string next_cursor;
};
ApiResult<ExecutionPage> parse_execution_page(const boost::json::value& result, bool spot);
}  // namespace parsers

// Executions of `symbol` ("linear" or "spot" by `spot`) from start_ms on, every page.
boost::asio::awaitable<ApiResult<std::vector<primitives::Order>>> get_executions(RestClient client,
                                                                                 primitives::Symbol symbol, bool spot,
                                                                                 std::int64_t start_ms);

}  // namespace corvanite::bybit
