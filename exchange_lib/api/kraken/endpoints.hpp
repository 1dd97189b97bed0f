#pragma once
// Kraken REST operations on top of the two senders: futures (kraken::client) and spot
// (kraken::client_spot). Each makes its request(s) and hands the document to its parser;
// any error passes through unchanged. None retries.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "exchange_lib/api/kraken/parse.hpp"
#include "exchange_lib/api/kraken/parse_spot.hpp"
#include "exchange_lib/api/kraken/rest.hpp"
#include "exchange_lib/api/kraken/rest_spot.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/order.hpp"

namespace corvanite::kraken {

using primitives::OpenOrder;
using primitives::Side;
using primitives::Symbol;
using primitives::TimeInForce;

// A price or size as it leaves: rounded to 15 significant digits, shortest positional text
// ("1", "250.5", "0.0000001"), never an exponent.
std::string number_text(double v);

namespace client {

// The pairs of a sendorder, in wire order. A price that is not a positive finite number or a
// size that is not positive is refused here (Parse), before anything is signed.
ApiResult<api::QueryParams> send_order_params(const Symbol& symbol, Side side, double size, double price,
                                              const TimeInForce& tif, std::string_view client_order_id,
                                              bool reduce_only);
ApiResult<api::QueryParams> edit_order_params(std::string_view client_order_id, double new_size, double new_price);
// The same requests' query texts (build_query of the pairs above, byte for byte), written in
// place into a reused frame buffer: what the order path signs and sends.
ApiResult<std::string> send_order_query(const Symbol& symbol, Side side, double size, double price,
                                        const TimeInForce& tif, std::string_view client_order_id, bool reduce_only);
ApiResult<std::string> edit_order_query(std::string_view client_order_id, double new_size, double new_price);
std::string cancel_order_query(std::string_view client_order_id);

boost::asio::awaitable<ApiResult<events::InstrumentMap>> get_instruments(const KrakenFuturesClient& client);
boost::asio::awaitable<ApiResult<std::unordered_map<Symbol, primitives::BookTicker>>> get_tickers(
    const KrakenFuturesClient& client);
boost::asio::awaitable<ApiResult<events::BalanceMap>> get_accounts(const KrakenFuturesClient& client);
boost::asio::awaitable<ApiResult<events::PositionMap>> get_open_positions(const KrakenFuturesClient& client);
// The rates of an executor trading `own`: the instruments and the fee schedules (public), then
// the account's volume on each (signed); see parsers::parse_fee_rates and parsers::rate_for.
boost::asio::awaitable<ApiResult<primitives::FeeRate>> get_fee_rates(const KrakenFuturesClient& client,
                                                                     std::vector<primitives::Symbol> own);
// from/to in ms, sent as whole seconds.
boost::asio::awaitable<ApiResult<std::vector<primitives::Bar>>> get_candles(const KrakenFuturesClient& client,
                                                                            std::string native_symbol,
                                                                            std::string resolution,
                                                                            std::int64_t from_ms, std::int64_t to_ms);
boost::asio::awaitable<ApiResult<std::vector<OpenOrder>>> get_open_orders(const KrakenFuturesClient& client);

struct AccountSnapshot {
    events::BalanceMap balances;
    double margin_ratio = 0.0;
};
boost::asio::awaitable<ApiResult<AccountSnapshot>> get_account_snapshot(const KrakenFuturesClient& client);

boost::asio::awaitable<ApiResult<OpenOrder>> send_order(const KrakenFuturesClient& client, Symbol symbol, Side side,
                                                        double size, double price, TimeInForce tif,
                                                        std::string client_order_id, bool reduce_only);
boost::asio::awaitable<ApiResult<OpenOrder>> cancel_order(const KrakenFuturesClient& client, Symbol symbol,
                                                          std::string client_order_id);
boost::asio::awaitable<ApiResult<OpenOrder>> edit_order(const KrakenFuturesClient& client, Symbol symbol, Side side,
                                                        std::string client_order_id, double new_size,
                                                        double new_price);

}  // namespace client

namespace client_spot {

using parsers_spot::AssetMap;

// A time in ms as RFC 3339 text in UTC with milliseconds, "2023-11-14T22:13:30.123Z", held
// in place.
class Rfc3339 {
public:
    explicit Rfc3339(std::int64_t ms);
    std::string_view view() const { return {text_, len_}; }

private:
    char text_[40];
    std::size_t len_ = 0;
};

// The AddOrder pairs after the nonce: pair, type, ordertype, price, volume, cl_ord_id, then
// oflags (always "fciq", the fee in the quote currency; "post,fciq" for PostOnly), timeinforce=IOC
// (Ioc) and reduce_only=true where they apply, then deadline: the RFC 3339 time (ms) after which
// the matching engine refuses the request (AmendOrder ends with it too). A
// time in force Kraken spot does not take (Fok, any other) is refused here, as are prices and
// sizes that cannot be meant (Parse), before anything is signed.
ApiResult<api::QueryParams> add_order_params(const Symbol& symbol, Side side, double size, double price,
                                             const TimeInForce& tif, std::string_view client_order_id,
                                             bool reduce_only, std::int64_t deadline_ms);
ApiResult<api::QueryParams> amend_order_params(std::string_view client_order_id, double new_size, double new_price,
                                               std::int64_t deadline_ms);
// The same requests' form texts after the nonce (form_encode of the pairs above, byte for
// byte), written in place into a reused frame buffer: what the order path signs and sends.
ApiResult<std::string> add_order_form(const Symbol& symbol, Side side, double size, double price,
                                      const TimeInForce& tif, std::string_view client_order_id, bool reduce_only,
                                      std::int64_t deadline_ms);
ApiResult<std::string> amend_order_form(std::string_view client_order_id, double new_size, double new_price,
                                        std::int64_t deadline_ms);
std::string cancel_order_form(std::string_view client_order_id);

boost::asio::awaitable<ApiResult<AssetMap>> get_assets(const KrakenSpotClient& client);
boost::asio::awaitable<ApiResult<events::InstrumentMap>> get_asset_pairs(const KrakenSpotClient& client);
boost::asio::awaitable<ApiResult<events::BalanceMap>> get_balance_map(const KrakenSpotClient& client,
                                                                      const AssetMap& assets);

struct Balances {
    events::BalanceMap balances;
    events::PositionMap positions;
};
// Balances, and for each listed symbol whose base holds a non-zero amount a position of it.
boost::asio::awaitable<ApiResult<Balances>> get_balances(const KrakenSpotClient& client, const AssetMap& assets,
                                                         std::vector<Symbol> symbols);
events::PositionMap positions_from_balances(const events::BalanceMap& balances, const std::vector<Symbol>& symbols);

// interval in minutes; "since" only when > 0.
boost::asio::awaitable<ApiResult<std::vector<primitives::Bar>>> get_ohlc(const KrakenSpotClient& client,
                                                                         std::string pair, std::uint32_t interval_min,
                                                                         std::int64_t since);
boost::asio::awaitable<ApiResult<std::vector<OpenOrder>>> get_open_orders(const KrakenSpotClient& client);
// The account value in USD; none (with a WARN) when assets or balances cannot be read.
boost::asio::awaitable<std::optional<double>> get_spot_account_state(const KrakenSpotClient& client);
// result.token of GetWebSocketsToken.
boost::asio::awaitable<ApiResult<std::string>> get_websockets_token(const KrakenSpotClient& client);

boost::asio::awaitable<ApiResult<OpenOrder>> add_order(const KrakenSpotClient& client, Symbol symbol, Side side,
                                                       double size, double price, TimeInForce tif,
                                                       std::string client_order_id, bool reduce_only);
boost::asio::awaitable<ApiResult<OpenOrder>> amend_order(const KrakenSpotClient& client, Symbol symbol, Side side,
                                                         std::string client_order_id, double new_size,
                                                         double new_price);
boost::asio::awaitable<ApiResult<OpenOrder>> cancel_order(const KrakenSpotClient& client, Symbol symbol,
                                                          std::string client_order_id);

// Forgets the pairs the valuation learnt Kraken does not list (tests).
void clear_unknown_pairs();

}  // namespace client_spot

}  // namespace corvanite::kraken
