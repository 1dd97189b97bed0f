#include "executor/api_module/binance_queries.hpp"

#include <utility>

#include "exchange_lib/api/binance/endpoints.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/ws_api/replies.hpp"

namespace corvanite::api_module::binance {

namespace asio = boost::asio;
namespace rest = corvanite::binance;
namespace ev = events::ev;
using primitives::ApiError;

double margin_ratio(double total_maint_margin, double total_margin_balance) {
    if (total_margin_balance == 0.0) return 0.0;
    return total_maint_margin / total_margin_balance;
}

asio::awaitable<void> get_balances_task(BinancePortfolioClient portfolio, BinanceFuturesClient futures,
                                        events::EventSender events, PortfolioAccountKind kind) {
    if (kind == PortfolioAccountKind::Unknown) {
        auto account = co_await rest::futures::get_account(std::move(futures));
        if (send_if_failed(events, kOpAccountInfo, account)) co_return;
        const double ratio = margin_ratio(account->total_maint_margin, account->total_margin_balance);
        events.send(ev::BalanceSnapshot{std::move(account->balances)});
        events.send(ev::MarginInfoSnapshot{primitives::MarginInfo{ratio}});
        co_return;
    }
    auto balances = co_await rest::portfolio::get_balance(std::move(portfolio));
    if (send_if_failed(events, kOpPmBalances, balances)) co_return;
    events.send(ev::BalanceSnapshot{std::move(balances->um_balances)});
    events.send(ev::MarginBalanceSnapshot{std::move(balances->margin_balances)});
}

asio::awaitable<void> get_positions_task(BinancePortfolioClient portfolio, BinanceFuturesClient futures,
                                         events::EventSender events, PortfolioAccountKind kind) {
    const std::int64_t asked = runtime::mono_ms();
    // Kept out of a conditional expression: g++ 12 mis-compiles co_await inside one.
    primitives::ApiResult<rest::PositionMap> positions;
    if (kind == PortfolioAccountKind::Pm2Or3) {
        positions = co_await rest::portfolio::get_um_position_risk(std::move(portfolio));
    } else {
        positions = co_await rest::futures::get_position_risk(std::move(futures));
    }
    if (send_if_failed(events, kOpPositions, positions)) co_return;
    events.send(ev::PositionSnapshot{std::move(*positions), asked});
}

asio::awaitable<void> get_open_orders_task(BinancePortfolioClient portfolio, BinanceFuturesClient futures,
                                           events::EventSender events, PortfolioAccountKind kind) {
    primitives::ApiResult<std::vector<primitives::OpenOrder>> orders;
    if (kind == PortfolioAccountKind::Pm2Or3) {
        orders = co_await rest::portfolio::get_um_open_orders(std::move(portfolio));
    } else {
        orders = co_await rest::futures::get_open_orders(std::move(futures));
    }
    if (send_if_failed(events, kOpOpenOrders, orders)) co_return;
    events.send(ev::OpenOrdersSnapshot{std::move(*orders)});
}

asio::awaitable<void> get_spot_open_orders_task(BinanceSpotClient spot, events::EventSender events) {
    auto orders = co_await rest::spot::get_open_orders(std::move(spot));
    if (send_if_failed(events, kOpOpenOrders, orders)) co_return;
    events.send(ev::OpenOrdersSnapshot{std::move(*orders)});
}

asio::awaitable<void> get_exchange_info_task(BinanceFuturesClient futures, events::EventSender events) {
    auto instruments = co_await rest::futures::get_exchange_info(std::move(futures));
    if (send_if_failed(events, kOpExchangeInfo, instruments)) co_return;
    events.send(ev::InstrumentInfoSnapshot{std::move(*instruments)});
}

asio::awaitable<void> get_spot_exchange_info_task(BinanceSpotClient spot, events::EventSender events) {
    auto instruments = co_await rest::spot::get_exchange_info(std::move(spot));
    if (send_if_failed(events, kOpExchangeInfo, instruments)) co_return;
    events.send(ev::InstrumentInfoSnapshot{std::move(*instruments)});
}

asio::awaitable<void> get_spot_account_task(BinanceSpotClient spot, std::vector<primitives::Symbol> symbols,
                                            events::EventSender events) {
    const std::int64_t asked = runtime::mono_ms();
    auto account = co_await rest::spot::get_account_balances(spot, std::move(symbols));
    if (send_if_failed(events, kOpSpotAccount, account)) co_return;
    events.send(ev::BalanceSnapshot{std::move(account->balances)});
    events.send(ev::PositionSnapshot{std::move(account->positions), asked});
    // No value (testnet, or a failed valuation already logged): the executor keeps its last.
    if (auto nav = co_await rest::spot::get_nav_usdt(std::move(spot))) events.send(ev::TotalEquityUpdate{*nav});
}

asio::awaitable<void> get_funding_fee_history_task(BinanceFuturesClient futures, events::EventSender events,
                                                   std::int64_t start_ms, std::int64_t end_ms) {
    auto fees = co_await rest::futures::get_funding_income(std::move(futures), start_ms, end_ms);
    if (send_if_failed(events, kOpFundingFees, fees)) co_return;
    events.send(ev::FundingFeeSnapshot{std::move(*fees)});
}

}  // namespace corvanite::api_module::binance
