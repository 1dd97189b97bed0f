#include "executor/api_module/bitget_queries.hpp"

#include <utility>

#include "exchange_lib/api/bitget/endpoints.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/ws_api/replies.hpp"

namespace corvanite::api_module::bitget {

namespace asio = boost::asio;
namespace rest = corvanite::bitget;
namespace ev = events::ev;
using primitives::ApiError;

namespace {

// An empty market would drop every instrument and fail every order.
InstrumentsResult non_empty(InstrumentsResult r) {
    if (r && r->empty()) return tl::unexpected(ApiError::parse("instruments answer lists no instrument"));
    return r;
}

}  // namespace

asio::awaitable<void> get_spot_account(BitgetSpotClient client, std::vector<primitives::Symbol> symbols,
                                       events::EventSender events) {
    const std::int64_t asked = runtime::mono_ms();
    auto balances = co_await rest::client_spot::get_assets(client);
    if (!send_if_failed(events, kOpSpotAccount, balances)) {
        events::PositionMap positions;
        for (const auto& symbol : symbols) {
            auto held = balances->find(symbol.base);
            if (held == balances->end() || held->second.amount == 0.0) continue;
            positions.insert_or_assign(symbol, primitives::Position{held->second.amount, 0.0, held->second.update_ts_ms});
        }
        events.send(ev::BalanceSnapshot{std::move(*balances)});
        events.send(ev::PositionSnapshot{std::move(positions), asked});
    }
    auto nav = co_await rest::client_spot::get_spot_account_state(client);
    if (nav) events.send(ev::TotalEquityUpdate{*nav});
}

asio::awaitable<void> get_account_balances(BitgetClient client, events::EventSender events) {
    auto balances = co_await rest::client::get_accounts(client);
    if (send_if_failed(events, kOpAccountBalances, balances)) co_return;
    events.send(ev::BalanceSnapshot{std::move(*balances)});
}

asio::awaitable<void> get_positions(BitgetClient client, events::EventSender events) {
    const std::int64_t asked = runtime::mono_ms();
    auto positions = co_await rest::client::get_positions(client);
    if (send_if_failed(events, kOpPositions, positions)) co_return;
    events.send(ev::PositionSnapshot{std::move(*positions), asked});
}

asio::awaitable<void> get_open_orders(BitgetClient client, events::EventSender events) {
    auto orders = co_await rest::client::get_open_orders(client);
    reply_open_orders(events, std::move(orders));
}

asio::awaitable<void> get_spot_open_orders(BitgetSpotClient client, events::EventSender events) {
    auto orders = co_await rest::client_spot::get_open_orders(client);
    reply_open_orders(events, std::move(orders));
}

asio::awaitable<void> get_contracts(BitgetClient client, events::EventSender events) {
    auto instruments = co_await rest::client::get_contracts(client);
    reply_contracts(events, non_empty(std::move(instruments)));
}

asio::awaitable<void> get_spot_contracts(BitgetSpotClient client, events::EventSender events) {
    auto instruments = co_await rest::client_spot::get_symbols(client);
    reply_contracts(events, non_empty(std::move(instruments)));
}

}  // namespace corvanite::api_module::bitget
