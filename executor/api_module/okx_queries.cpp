#include "executor/api_module/okx_queries.hpp"

#include <cmath>
#include <utility>

#include "exchange_lib/api/okx/endpoints.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/ws_api/replies.hpp"

namespace corvanite::api_module::okx {

namespace asio = boost::asio;
namespace rest = corvanite::okx;
namespace ev = events::ev;
using primitives::ApiError;

asio::awaitable<void> get_balance_info(OkxClient client, events::EventSender events) {
    auto account = co_await rest::client::get_account_balance(client);
    if (send_if_failed(events, kOpBalanceInfo, account)) co_return;
    if (account->total_equity) events.send(ev::TotalEquityUpdate{*account->total_equity});
    events.send(ev::BalanceSnapshot{std::move(account->balances)});
    // An account without a margin ratio leaves the executor's value as it is.
    if (account->margin_ratio) {
        const double ratio = 1.0 / *account->margin_ratio;
        if (std::isfinite(ratio)) events.send(ev::MarginInfoSnapshot{primitives::MarginInfo{ratio}});
    }
}

asio::awaitable<void> get_spot_account(OkxClient client, std::vector<primitives::Symbol> symbols,
                                       events::EventSender events) {
    const std::int64_t asked = runtime::mono_ms();
    auto account = co_await rest::client::get_account_balance(client);
    if (send_if_failed(events, kOpSpotAccount, account)) co_return;
    if (account->total_equity) events.send(ev::TotalEquityUpdate{*account->total_equity});
    auto positions = rest::parsers::spot_positions_from_balances(account->balances, symbols);
    events.send(ev::BalanceSnapshot{std::move(account->balances)});
    events.send(ev::PositionSnapshot{std::move(positions), asked});
}

asio::awaitable<void> get_positions(OkxClient client, InstrumentKind kind, events::EventSender events) {
    const std::int64_t asked = runtime::mono_ms();
    auto positions = co_await rest::client::get_positions(client, kind);
    if (send_if_failed(events, kOpPositions, positions)) co_return;
    events.send(ev::PositionSnapshot{std::move(*positions), asked});
}

asio::awaitable<void> get_open_orders(OkxClient client, InstrumentKind kind, events::EventSender events) {
    auto orders = co_await rest::client::get_open_orders(client, kind);
    if (send_if_failed(events, kOpOpenOrders, orders)) co_return;
    events.send(ev::OpenOrdersSnapshot{std::move(*orders)});
}

asio::awaitable<void> get_instruments(OkxClient client, InstrumentKind kind, ws_api::okx::SharedInstIdCodes codes,
                                      events::EventSender events) {
    auto instruments = co_await rest::client::get_instruments(client, kind);
    if (instruments && instruments->infos.empty()) {
        instruments = tl::unexpected(ApiError::parse("instruments answer lists no instrument"));
    }
    if (send_if_failed(events, kOpInstruments, instruments)) co_return;
    if (codes) codes->replace(std::move(instruments->codes));
    events.send(ev::InstrumentInfoSnapshot{std::move(instruments->infos)});
}

asio::awaitable<primitives::ApiResult<primitives::FeeRate>> get_fee_rates(OkxClient client, InstrumentKind kind) {
    co_return co_await rest::client::get_fee_rates(client, kind);
}

asio::awaitable<void> get_funding_fee_history(OkxClient client, std::int64_t begin_ms, std::int64_t end_ms,
                                              events::EventSender events) {
    auto fees = co_await rest::client::get_funding_bills(client, begin_ms, end_ms);
    if (send_if_failed(events, kOpFundingFees, fees)) co_return;
    events.send(ev::FundingFeeSnapshot{std::move(*fees)});
}

}  // namespace corvanite::api_module::okx
