#pragma once
// Every Binance REST call the system makes: one function per endpoint, each building its
// parameters in Binance's order, sending through the one sender (rest.hpp) and handing the
// answer to its reader. Clients are taken by value so a call never outlives its client.
// Errors of the sender and the readers pass through unchanged; nothing is retried.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/binance/parse_account.hpp"
#include "exchange_lib/api/binance/parse_market.hpp"
#include "exchange_lib/api/binance/parse_order.hpp"
#include "exchange_lib/api/binance/rest.hpp"
#include "exchange_lib/primitives/instrument_kind.hpp"
#include "exchange_lib/primitives/order.hpp"

namespace corvanite::binance {

template <class T>
using Call = boost::asio::awaitable<ApiResult<T>>;

// The value texts of order parameters, as the order-entry frames write them too.
// "BUY", "SELL".
std::string side_text(primitives::Side side);
// "GTC", "IOC", "FOK", "GTX" for post-only, or the Other text.
std::string time_in_force_text(const primitives::TimeInForce& tif);
// Prices and quantities: the value rounded to 15 significant digits, in its shortest positional form.
std::string number_text(double value);

namespace futures {

Call<InstrumentInfoMap> get_exchange_info(BinanceFuturesClient client);
// All symbols.
Call<BookTickerMap> get_book_ticker(BinanceFuturesClient client);
Call<BalanceMap> get_balance(BinanceFuturesClient client);
Call<PositionMap> get_position_risk(BinanceFuturesClient client);
Call<BinanceFuturesAccount> get_account(BinanceFuturesClient client);
Call<std::vector<primitives::OpenOrder>> get_open_orders(BinanceFuturesClient client);
// Always asks for BTCUSDT: the account's fee tier is the same on every symbol.
Call<primitives::FeeRate> get_commission_rate(BinanceFuturesClient client);
// Funding fees paid or received in [start_ms, end_ms], at most 1000.
Call<std::vector<primitives::FundingFeeRecord>> get_funding_income(BinanceFuturesClient client, std::int64_t start_ms,
                                                                   std::int64_t end_ms);
Call<std::string> create_listen_key(BinanceFuturesClient client);
// The answer as JSON; the user stream drops it either way.
Call<boost::json::value> keepalive_listen_key(BinanceFuturesClient client);
// True in hedge (dual-side) position mode.
Call<bool> get_position_side_dual(BinanceFuturesClient client);
// Accepts the trading agreement of stock-linked perpetuals; the body comes back unread.
// Live futures host only.
Call<std::string> sign_tradfi_agreement(BinanceFuturesClient client);
// One-minute candles of a perpetual (PERPETUAL, or TRADIFI_PERPETUAL for that kind).
Call<std::vector<primitives::Bar>> get_continuous_klines(BinanceFuturesClient client, const primitives::Symbol& symbol,
                                                         primitives::InstrumentKind kind, std::int64_t start_ms,
                                                         std::int64_t end_ms, int limit);

}  // namespace futures

namespace spot {

// Balances by asset and, for the listed symbols, the positions their base balances make.
struct SpotAccount {
    BalanceMap balances;
    PositionMap positions;

    friend bool operator==(const SpotAccount&, const SpotAccount&) = default;
};

inline constexpr std::string_view kCannotTradeMessage =
    "binance spot account canTrade=false (key lacks SPOT trading permission)";

Call<InstrumentInfoMap> get_exchange_info(BinanceSpotClient client);
// All symbols; entries carry the local receive time.
Call<BookTickerMap> get_book_ticker(BinanceSpotClient client);
Call<SpotAccount> get_account_balances(BinanceSpotClient client, std::vector<primitives::Symbol> symbols);
// Succeeds only when the account answer's canTrade is the JSON value true; otherwise
// Api { code 0, kCannotTradeMessage }.
Call<void> check_can_trade(BinanceSpotClient client);
Call<std::vector<primitives::OpenOrder>> get_open_orders(BinanceSpotClient client);
// The account's value in USDT from the live spot host: the sum of the assets' BTC valuations
// times the BTCUSDT price. None on the spot testnet (nothing is sent) and after a failure
// (logged at WARN); 0 without a price request when nothing is valued.
boost::asio::awaitable<std::optional<double>> get_nav_usdt(BinanceSpotClient client);

}  // namespace spot

namespace portfolio {

enum class PortfolioAccountType : std::uint8_t { Pm1, Pm2, Pm3 };

// Limit orders on USD-M futures under portfolio margin. The readers give the order with the
// info source of the call.
Call<primitives::Order> place_um_order(BinancePortfolioClient client, primitives::OrderRequest request);
Call<primitives::Order> cancel_um_order(BinancePortfolioClient client, primitives::Symbol symbol,
                                        std::string client_order_id);
Call<primitives::Order> modify_um_order(BinancePortfolioClient client, primitives::Symbol symbol,
                                        std::string client_order_id, primitives::Side side, double new_price,
                                        double new_size);
Call<BinancePortfolioBalances> get_balance(BinancePortfolioClient client);
Call<PositionMap> get_um_position_risk(BinancePortfolioClient client);
Call<std::vector<primitives::OpenOrder>> get_um_open_orders(BinancePortfolioClient client);
Call<std::string> create_listen_key(BinancePortfolioClient client);
Call<boost::json::value> keepalive_listen_key(BinancePortfolioClient client);
// Asked of the live spot host with the portfolio client's credential. Parse "missing
// accountType" or "unknown accountType: <text>" for anything but PM_1, PM_2, PM_3.
Call<PortfolioAccountType> get_account_type(BinancePortfolioClient client);

}  // namespace portfolio

}  // namespace corvanite::binance
