#include "executor/api_module/bybit_queries.hpp"

#include <utility>

#include "exchange_lib/api/bybit/endpoints.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/ws_api/replies.hpp"

namespace corvanite::api_module::bybit {

namespace asio = boost::asio;
namespace rest = corvanite::bybit;
namespace ev = events::ev;

asio::awaitable<void> get_account_balances(BybitClient client, events::EventSender events) {
    auto balances = co_await rest::client::get_wallet_balance(std::move(client));
    if (send_if_failed(events, kOpAccountBalances, balances)) co_return;
    events.send(ev::BalanceSnapshot{std::move(*balances)});
}

asio::awaitable<void> get_positions(BybitClient client, events::EventSender events) {
    const std::int64_t asked = runtime::mono_ms();
    auto positions = co_await rest::client::get_positions(std::move(client));
    if (send_if_failed(events, kOpPositions, positions)) co_return;
    events.send(ev::PositionSnapshot{std::move(*positions), asked});
}

asio::awaitable<void> get_spot_account(BybitSpotClient client, std::vector<primitives::Symbol> symbols,
                                       events::EventSender events) {
    const std::int64_t asked = runtime::mono_ms();
    auto account = co_await rest::client_spot::get_wallet_balance(client, std::move(symbols));
    if (account) {
        events.send(ev::BalanceSnapshot{std::move(account->balances)});
        events.send(ev::PositionSnapshot{std::move(account->positions), asked});
    } else {
        events.send(ev::RestQueryError{kOpSpotAccount, std::move(account.error())});
    }
    // A failed balance read does not hold back the equity; a missing equity sends nothing.
    if (auto equity = co_await rest::client_spot::get_total_equity(std::move(client))) {
        events.send(ev::TotalEquityUpdate{*equity});
    }
}

asio::awaitable<void> get_open_orders(BybitClient client, events::EventSender events) {
    auto orders = co_await rest::client::get_open_orders(std::move(client));
    reply_open_orders(events, std::move(orders));
}

asio::awaitable<void> get_spot_open_orders(BybitSpotClient client, events::EventSender events) {
    auto orders = co_await rest::client_spot::get_open_orders(std::move(client));
    reply_open_orders(events, std::move(orders));
}

asio::awaitable<void> get_contracts(BybitClient client, events::EventSender events) {
    auto instruments = co_await rest::client::get_instruments(std::move(client));
    reply_contracts(events, std::move(instruments));
}

asio::awaitable<void> get_spot_contracts(BybitSpotClient client, events::EventSender events) {
    auto instruments = co_await rest::client_spot::get_instruments(std::move(client));
    reply_contracts(events, std::move(instruments));
}

}  // namespace corvanite::api_module::bybit
