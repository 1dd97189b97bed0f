#pragma once
// The Aster facade: one set of account and market queries over whichever client an exchange
// entry uses. A product line without an endpoint answers at once without a request.
//
//     aster::AsterClientKind kind = aster::AsterV1Client::create(ex, cred, false);
//     auto hedge = co_await aster::rest::get_position_mode(kind);
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "exchange_lib/api/host_pass.hpp"
#include "exchange_lib/api/aster/client.hpp"
#include "exchange_lib/api/aster/parsers.hpp"
#include "exchange_lib/primitives/order.hpp"

namespace corvanite::aster::rest {

template <class T>
using Call = boost::asio::awaitable<ApiResult<T>>;

Call<InstrumentInfoMap> get_exchange_info(const AsterClientKind& kind);
Call<BookTickerMap> get_book_tickers(const AsterClientKind& kind);
// V3 /fapi/v3/account, V1 /fapi/v4/account, Spot /api/v3/account (margin figures 0).
Call<AsterAccount> get_account(const AsterClientKind& kind);
// Spot: false without a request.
Call<bool> get_multi_assets_margin(const AsterClientKind& kind);
Call<bool> get_position_mode(const AsterClientKind& kind);
// V3 /fapi/v3/positionRisk, V1 /fapi/v2/positionRisk; Spot: empty without a request.
Call<PositionMap> get_position_risk(const AsterClientKind& kind);
// Spot NAV in USD; none for futures clients and after a failure (one WARN).
boost::asio::awaitable<std::optional<double>> get_spot_account_state(const AsterClientKind& kind);

// One-minute bars of `symbol` in [start_ms, end_ms], at most `limit`.
Call<std::vector<primitives::Bar>> get_klines(const AsterClientKind& kind, const primitives::Symbol& symbol,
                                              std::int64_t start_ms, std::int64_t end_ms, int limit);

// POST listenKey: V3/Spot wallet-signed, V1 with the API key only.
Call<std::string> create_listen_key(const AsterClientKind& kind);
// PUT listenKey; spot names the key it extends. The answer's content is not used.
Call<void> keepalive_listen_key(const AsterClientKind& kind, std::string listen_key = {});

// Orders (Binance's forms on Aster's paths). A NaN, infinite or non-positive price or size is
// refused before signing (Parse).
ApiResult<Params> place_params(const primitives::OrderRequest& request, bool spot);
Params cancel_params(const primitives::Symbol& symbol, std::string client_order_id);
// The same requests' query texts (build_query of the pairs above, byte for byte), written in
// place into a reused frame buffer: what the order path signs and sends.
ApiResult<std::string> place_query(const primitives::OrderRequest& request, bool spot);
std::string cancel_query(const primitives::Symbol& symbol, std::string_view client_order_id);
// The variant's order endpoint (/fapi/v1/order, /fapi/v3/order, /api/v3/order), signed.
Call<boost::json::value> order_call(const AsterClientKind& kind, std::string method, Params params);
// The same with the query text already encoded; the signing part is appended to it in place.
Call<boost::json::value> order_query_call(const AsterClientKind& kind, std::string method, std::string query,
                                          api::host_backoff::Pass pass = api::host_backoff::Pass::None);
Call<primitives::Order> place_order(const AsterClientKind& kind, primitives::OrderRequest request);
Call<primitives::Order> cancel_order(const AsterClientKind& kind, primitives::Symbol symbol,
                                     std::string client_order_id);
Call<std::vector<primitives::OpenOrder>> get_open_orders(const AsterClientKind& kind);
// One order by its client order id (origClientOrderId), GET on the variant's order endpoint, read
// as Binance's query answer; "Order does not exist" (-2013) is nullopt.
Call<std::optional<primitives::Order>> query_order(const AsterClientKind& kind, primitives::Symbol symbol,
                                                   std::string client_order_id);
// The same by the venue's own order id (orderId): the answer names the client id, which the
// trade list leaves out.
Call<std::optional<primitives::Order>> query_order_by_id(const AsterClientKind& kind, primitives::Symbol symbol,
                                                         std::string order_id);

// The account's trades on `symbol` from since_ms on, oldest first (fill records as Binance's
// reader gives them): V1 /fapi/v1/userTrades, V3 /fapi/v3/userTrades, Spot /api/v3/userTrades.
Call<std::vector<primitives::Order>> get_user_trades(const AsterClientKind& kind, primitives::Symbol symbol,
                                                     std::int64_t since_ms);

// Futures balances: V3 /fapi/v3/balance, V1 /fapi/v2/balance; spot: the account's balances.
Call<BalanceMap> get_balances(const AsterClientKind& kind);

// The maxFeeRate the account approved for `builder` (address compared ignoring ASCII case; the
// first listed match decides); none when it approved none.
Call<std::optional<double>> builder_max_fee_rate(const AsterClient& client, std::string builder);
// The approveBuilder request, signed by the client's key (it must be the main wallet's).
Call<boost::json::value> approve_builder(const AsterClient& client, std::string builder, std::string builder_name,
                                         std::string max_fee_rate);

// The spot account's balances (check credentials).
Call<BalanceMap> get_spot_balances(const AsterSpotClient& client);

}  // namespace corvanite::aster::rest
