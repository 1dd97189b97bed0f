#pragma once
// KuCoin REST operations, futures (`client`) and spot (`client_spot`). Each builds its
// request(s), sends them through send_request and reads `data`; errors of either come back
// unchanged. Open orders page one page after another, at most 100 pages.
//
//     auto positions = co_await kucoin::client::get_positions(client);
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "exchange_lib/api/kucoin/parsers.hpp"
#include "exchange_lib/api/kucoin/rest.hpp"

namespace corvanite::kucoin {

inline constexpr int kMaxOrderPages = 100;

// A client order id goes into a cancel path unescaped: only [A-Za-z0-9_.:-] may pass, else
// Parse "invalid client order id for a cancel: <id>".
std::optional<primitives::ApiError> cancel_id_refusal(std::string_view id);

namespace client {

using primitives::OpenOrder;
using primitives::Side;
using primitives::Symbol;
using primitives::TimeInForce;

boost::asio::awaitable<ApiResult<Instruments>> get_contracts(const KucoinClient& client);
boost::asio::awaitable<ApiResult<PositionMap>> get_positions(const KucoinClient& client);
// USDT then USDC; the first failure fails the whole call.
boost::asio::awaitable<ApiResult<BalanceMap>> get_account_overview(const KucoinClient& client);
// Every page; more pages than the cap is an error, never a short list.
boost::asio::awaitable<ApiResult<std::vector<OpenOrder>>> get_open_orders(const KucoinClient& client);
// On the spot host derived from the futures one: only "CLASSIC" passes.
boost::asio::awaitable<ApiResult<void>> check_account_mode(const KucoinClient& client);
boost::asio::awaitable<ApiResult<void>> get_position_mode(const KucoinClient& client);
// The account's actual maker and taker rates on `symbol` (GET /api/v1/trade-fees): futures ask
// `symbol`=XBTUSDTM, spot `symbols`=BTC-USDT, each on its own host.
boost::asio::awaitable<ApiResult<primitives::FeeRate>> get_trade_fees(const KucoinClient& client, bool spot,
                                                                      Symbol symbol);
boost::asio::awaitable<ApiResult<OpenOrder>> place_order(const KucoinClient& client,
                                                         std::optional<std::string> client_order_id, Symbol symbol,
                                                         Side side, double price, double size, TimeInForce tif,
                                                         bool reduce_only);
boost::asio::awaitable<ApiResult<void>> cancel_order(const KucoinClient& client, std::string client_order_id,
                                                     Symbol symbol);

// The rejection texts of the two account checks.
std::string account_mode_rejection(std::string_view mode);
std::string position_mode_rejection(std::int64_t mode);
// "https://api-futures.kucoin.com" -> "https://api.kucoin.com".
std::string account_mode_base_url(std::string_view futures_base_url);

// The DELETE path of a futures cancel.
std::string cancel_path(std::string_view client_order_id);

}  // namespace client

namespace client_spot {

using primitives::OpenOrder;
using primitives::Side;
using primitives::Symbol;
using primitives::TimeInForce;

struct Balances {
    BalanceMap balances;
    PositionMap positions;
};

boost::asio::awaitable<ApiResult<Instruments>> get_symbols(const KucoinClient& client);
boost::asio::awaitable<ApiResult<BookTickers>> get_all_tickers(const KucoinClient& client);
boost::asio::awaitable<ApiResult<BalanceMap>> get_accounts(const KucoinClient& client);
// The balances and, for each traded symbol whose base holds a balance, that balance as a position.
boost::asio::awaitable<ApiResult<Balances>> get_balances(const KucoinClient& client, std::vector<Symbol> symbols);
// The account's value in USD; none (after a WARN) when the accounts or tickers fail.
boost::asio::awaitable<std::optional<double>> get_spot_account_state(const KucoinClient& client);
boost::asio::awaitable<ApiResult<void>> check_account_mode(const KucoinClient& client);
boost::asio::awaitable<ApiResult<std::vector<OpenOrder>>> get_open_orders(const KucoinClient& client);
boost::asio::awaitable<ApiResult<OpenOrder>> place_order(const KucoinClient& client, std::string client_order_id,
                                                         Symbol symbol, Side side, TimeInForce tif, double price,
                                                         double size);
boost::asio::awaitable<ApiResult<void>> cancel_order(const KucoinClient& client, std::string client_order_id);

std::string account_mode_rejection(std::string_view mode);
std::string cancel_path(std::string_view client_order_id);

}  // namespace client_spot

}  // namespace corvanite::kucoin
