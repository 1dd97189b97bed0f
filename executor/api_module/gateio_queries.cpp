#include "executor/api_module/gateio_queries.hpp"

#include <utility>

#include "exchange_lib/api/gateio/endpoints.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/ws_api/replies.hpp"

namespace corvanite::api_module::gateio {

namespace asio = boost::asio;
namespace rest = corvanite::gateio;
namespace ev = events::ev;
using primitives::ApiError;

asio::awaitable<void> get_account_balances(GateioClient client, events::EventSender events) {
    auto balances = co_await rest::client::get_account(client);
    if (send_if_failed(events, kOpAccountBalances, balances)) co_return;
    events.send(ev::BalanceSnapshot{std::move(*balances)});
}

asio::awaitable<void> get_positions(GateioClient client, events::EventSender events) {
    const std::int64_t asked = runtime::mono_ms();
    auto positions = co_await rest::client::get_positions(client);
    if (send_if_failed(events, kOpPositions, positions)) co_return;
    events.send(ev::PositionSnapshot{std::move(*positions), asked});
}

asio::awaitable<primitives::ApiResult<primitives::FeeRate>> get_fee_rates(GateioClient client) {
    co_return co_await rest::client::get_fee(client);
}

asio::awaitable<void> get_open_orders(GateioClient client, events::EventSender events) {
    auto orders = co_await rest::client::get_open_orders(client);
    if (send_if_failed(events, kOpOpenOrders, orders)) co_return;
    events.send(ev::OpenOrdersSnapshot{std::move(*orders)});
}

asio::awaitable<void> get_spot_open_orders(GateioClient client, events::EventSender events) {
    auto orders = co_await rest::client_spot::get_open_orders(client);
    if (send_if_failed(events, kOpOpenOrders, orders)) co_return;
    events.send(ev::OpenOrdersSnapshot{std::move(*orders)});
}

namespace {
void send_instruments(events::EventSender& events, primitives::ApiResult<rest::InstrumentMap>& instruments) {
    if (instruments && instruments->empty()) {
        instruments = tl::unexpected(ApiError::parse("instruments answer lists no instrument"));
    }
    if (send_if_failed(events, kOpInstruments, instruments)) return;
    events.send(ev::InstrumentInfoSnapshot{std::move(*instruments)});
}
}  // namespace

asio::awaitable<void> get_instruments(GateioClient client, events::EventSender events) {
    auto instruments = co_await rest::client::get_contracts(client);
    send_instruments(events, instruments);
}

asio::awaitable<void> get_spot_instruments(GateioClient client, events::EventSender events) {
    auto instruments = co_await rest::client_spot::get_currency_pairs(client);
    send_instruments(events, instruments);
}

asio::awaitable<void> get_spot_account(GateioClient client, std::vector<primitives::Symbol> symbols,
                                       events::EventSender events) {
    const std::int64_t asked = runtime::mono_ms();
    auto balances = co_await rest::client_spot::get_accounts(client);
    if (!send_if_failed(events, kOpSpotAccount, balances)) {
        auto positions = rest::parsers_spot::positions_from_balances(*balances, symbols);
        events.send(ev::BalanceSnapshot{std::move(*balances)});
        events.send(ev::PositionSnapshot{std::move(positions), asked});
    }
    // The NAV reads on its own, so an account read that failed still gets a value.
    auto nav = co_await rest::client_spot::get_spot_account_state(client);
    if (nav) events.send(ev::TotalEquityUpdate{*nav});
}

}  // namespace corvanite::api_module::gateio
