#pragma once
// Orderly REST operations. Each builds its request, sends it through send_request and reads the
// reply; errors of either come back unchanged.
//
//     auto holding = co_await orderly::client::get_holding(client);
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "exchange_lib/api/orderly/orders.hpp"
#include "exchange_lib/api/orderly/parsers.hpp"
#include "exchange_lib/api/orderly/rest.hpp"

namespace corvanite::orderly {

inline constexpr int kMaxOrderPages = 100;
inline constexpr int kOrderPageSize = 500;
inline constexpr int kMaxTradePages = 20;
inline constexpr int kTradePageSize = 500;
inline constexpr int kMaxFundingPages = 20;
inline constexpr int kFundingPageSize = 500;

namespace client {

boost::asio::awaitable<ApiResult<BalanceMap>> get_holding(const OrderlyClient& client);
boost::asio::awaitable<ApiResult<Instruments>> get_instruments(const OrderlyClient& client,
                                                               primitives::InstrumentKind kind);
boost::asio::awaitable<ApiResult<PositionsState>> get_positions(const OrderlyClient& client);
boost::asio::awaitable<ApiResult<primitives::FeeRate>> get_fee_rates(const OrderlyClient& client);
// Both ends inclusive, wall-clock ms; every page of the window.
boost::asio::awaitable<ApiResult<std::vector<primitives::FundingFeeRecord>>> get_funding_fees(
    const OrderlyClient& client, std::int64_t start_ms, std::int64_t end_ms);
// The last `limit` one-minute bars of a symbol, sorted by open time.
boost::asio::awaitable<ApiResult<std::vector<primitives::Bar>>> get_klines(const OrderlyClient& client,
                                                                           const primitives::Symbol& symbol,
                                                                           std::size_t limit);
// The best bid and ask from the order book (signed); none when a side is empty.
boost::asio::awaitable<ApiResult<std::optional<primitives::BookTicker>>> get_book_ticker(
    const OrderlyClient& client, const primitives::Symbol& symbol);
// The account's trades of one symbol since `since_ms` (wall-clock ms), every page, as fills
// read back over REST.
boost::asio::awaitable<ApiResult<std::vector<primitives::Order>>> get_trades(const OrderlyClient& client,
                                                                            const primitives::Symbol& symbol,
                                                                            std::int64_t since_ms);
// Every page of the incomplete orders; a list cut at the page cap is an error.
boost::asio::awaitable<ApiResult<std::vector<primitives::OpenOrder>>> get_open_orders(const OrderlyClient& client);
// One order by its client order id (GET /v1/client/order/{client_order_id}), finished ones
// included; the venue's -1006 (no such order) and its -1000 "The data does not exist." (HTTP
// 500) are nullopt, its other -1000 (an unknown error) stays an error.
boost::asio::awaitable<ApiResult<std::optional<primitives::Order>>> get_order_by_client_id(
    const OrderlyClient& client, std::string client_order_id);
// The same by the venue's order id (GET /v1/order/{order_id}): the answer names the client id,
// which the trade list leaves out.
boost::asio::awaitable<ApiResult<std::optional<primitives::Order>>> get_order_by_id(const OrderlyClient& client,
                                                                                  std::string order_id);

}  // namespace client
}  // namespace corvanite::orderly
