#pragma once
// Orderly REST operations. Each builds its request, sends it through send_request and reads the
// reply; errors of either come back unchanged.
//
//     auto holding = co_await orderly::client::get_holding(client);
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "exchange_lib/api/orderly/parsers.hpp"
#include "exchange_lib/api/orderly/rest.hpp"

namespace corvanite::orderly {

inline constexpr int kMaxOrderPages = 100;
inline constexpr int kOrderPageSize = 500;

namespace client {

boost::asio::awaitable<ApiResult<BalanceMap>> get_holding(const OrderlyClient& client);
boost::asio::awaitable<ApiResult<Instruments>> get_instruments(const OrderlyClient& client,
                                                               primitives::InstrumentKind kind);
// Every page of the incomplete orders; a list cut at the page cap is an error.
boost::asio::awaitable<ApiResult<std::vector<primitives::OpenOrder>>> get_open_orders(const OrderlyClient& client);

}  // namespace client
}  // namespace corvanite::orderly
