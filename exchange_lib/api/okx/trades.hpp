#pragma once
// The account's own fills on one instrument, read back over REST after a gap in the private
// stream (GET /api/v5/trade/fills, the last three days). Each fill becomes the record the
// "orders" push gives for it: an Order whose last_executed_size / last_executed_price carry
// the fill, with trade_id, order and client order ids, fee (a charge is positive) and maker
// flag, info source QueryOrderApi.
#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/fwd.hpp>

#include "exchange_lib/api/okx/rest.hpp"
#include "exchange_lib/primitives/instrument_kind.hpp"
#include "exchange_lib/primitives/order.hpp"
#include "exchange_lib/primitives/symbol.hpp"

namespace corvanite::okx {

inline constexpr int kFillPageLimit = 100;
inline constexpr int kFillMaxPages = 20;

namespace parsers {
// One answer's fills, newest first as OKX lists them, and the billId of the oldest (the
// cursor of the next, older page; empty for an empty page).
struct FillPage {
    std::vector<primitives::Order> fills;
    std::string oldest_bill_id;
};
ApiResult<FillPage> parse_fills(const boost::json::value& envelope, const primitives::Symbol& symbol);
}  // namespace parsers

namespace client {
// Fills of `symbol` from begin_ms on, every page.
boost::asio::awaitable<ApiResult<std::vector<primitives::Order>>> get_fills(OkxClient client, primitives::Symbol symbol,
                                                                            primitives::InstrumentKind kind,
                                                                            std::int64_t begin_ms);
}  // namespace client

}  // namespace corvanite::okx
