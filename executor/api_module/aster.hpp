#pragma once
// The Aster adapter (aster_v1): admits each order request on the spot (the shared Admission:
// 100 per 10 s, 1200 a minute, the back-off) and hands it to the shared REST order path on the
// entry's client (v1, v3 or spot); refreshes spawn the query tasks below. Aster has no order
// amendment, so amends are refused at admission.
//
//     auto adapter = api_module::aster::new_adapter(kind, traded_symbols, event_tx, runtime);
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "exchange_lib/api/aster/rest.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/order.hpp"
#include "exchange_lib/ws_api/symbol_list.hpp"
#include "executor/api_module/admission.hpp"
#include "executor/api_module/rest_orders.hpp"

namespace corvanite::api_module::aster {

using corvanite::aster::AsterClientKind;
using primitives::OrderRequest;
using primitives::Symbol;

inline constexpr std::uint64_t kLimit10s = 100;
inline constexpr std::uint64_t kLimit60s = 1200;

inline constexpr std::string_view kOpAccount = "get_account";
inline constexpr std::string_view kOpPositions = "get_position_risk";
inline constexpr std::string_view kOpOpenOrders = "get_open_orders";
inline constexpr std::string_view kOpInstruments = "get_exchange_info";

struct AsterAdapter {
    AsterClientKind client;
    boost::asio::any_io_executor runtime;
    // Spot: the executor's traded pairs (set_symbols), shared with the user stream; their base
    // balances are reported as positions.
    SharedSymbols symbols;
    events::EventSender events;
    Admission admission{kLimit10s, kLimit60s};
    rest_orders::RestOrderPath orders;

    bool is_spot() const noexcept { return client.index() == 2; }
    std::string base_url() const;
};

std::shared_ptr<const rest_orders::RestVenue> order_venue(AsterClientKind client);

// A null `symbols` gets an empty list of its own.
AsterAdapter new_adapter(AsterClientKind client, SharedSymbols symbols, events::EventSender events,
                         boost::asio::any_io_executor runtime);

bool submit_order(AsterAdapter& a, OrderRequest request);
bool submit_cancel(AsterAdapter& a, Symbol symbol, std::string client_order_id);
bool submit_amend(AsterAdapter& a, const OrderRequest& request);
// Spot: the pairs the executor now trades; futures ignore it.
void set_symbols(AsterAdapter& a, std::vector<Symbol> symbols);

// The account skips its round during a back-off; instruments wait for it.
void refresh_account(AsterAdapter& a);
void refresh_instruments(AsterAdapter& a);
// DEBUG "aster: funding fee history not implemented; skipping".
void refresh_funding_fees(AsterAdapter& a, std::int64_t start_ms, std::int64_t end_ms);


// Spot positions: one per symbol whose base has a non-zero balance, whatever its quote (an
// ETHBTC position is the ETH balance); entry price 0.
corvanite::aster::PositionMap value_in_usdt(const corvanite::aster::BalanceMap& balances,
                                            const std::vector<Symbol>& symbols);

boost::asio::awaitable<void> get_account(AsterClientKind client, std::vector<Symbol> traded_symbols,
                                         events::EventSender events);
boost::asio::awaitable<void> get_instruments(AsterClientKind client, events::EventSender events);

}  // namespace corvanite::api_module::aster
