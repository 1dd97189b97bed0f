#pragma once
// The Deribit adapter (USDC linear perpetuals and spot): admits each order request on the spot
// (the shared Admission: 60 per 10 s, 360 a minute, the back-off) and hands it to the Deribit
// order-entry pool; refreshes spawn the REST query tasks below. Nothing here waits for an
// answer: every outcome comes back as an event.
//
//     auto adapter = api_module::deribit::new_adapter(credential, tx, ex, settings, testnet, InstrumentKind::Spot, symbols);
//     api_module::ApiModule api(std::move(adapter));
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "exchange_lib/api/deribit/rest.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/credential.hpp"
#include "exchange_lib/primitives/instrument_kind.hpp"
#include "exchange_lib/primitives/order.hpp"
#include "exchange_lib/ws_api/deribit/order_ids.hpp"
#include "exchange_lib/ws_api/symbol_list.hpp"
#include "exchange_lib/ws_api/ws_api_pool.hpp"
#include "executor/api_module/admission.hpp"
#include "executor/api_module/rest_orders.hpp"

namespace corvanite::api_module::deribit {

using corvanite::deribit::DeribitClient;
using primitives::InstrumentKind;
using primitives::OrderRequest;
using primitives::Symbol;

inline constexpr std::string_view kOpAccountSummaries = "get_account_summaries";
inline constexpr std::string_view kOpPositions = "get_positions";
inline constexpr std::string_view kOpOpenOrders = "get_open_orders";
inline constexpr std::string_view kOpInstrumentInfo = "get_instrument_info";

struct DeribitAdapter {
    DeribitClient client;
    boost::asio::any_io_executor runtime;
    ws_api::WsApiPool ws_pool;
    // Shared by the pool's connections and the private stream.
    ws_api::deribit::SharedOrderIds order_ids;
    // Spot: shared with the private stream; perpetuals: a list of its own that stays empty.
    SharedSymbols symbols;
    events::EventSender events;
    Admission admission;
    InstrumentKind kind = InstrumentKind::Perpetual;

    bool is_spot() const noexcept { return kind == InstrumentKind::Spot; }
    // The spot holding's only word, the portfolio, names no time; the trades pushed beside it do.
    bool trades_move_holding() const noexcept { return is_spot(); }
};

// The REST cancel of the order-entry pool: private/cancel_by_label naming the order by its
// label (it builds and reads cancels only).
std::shared_ptr<rest_orders::RestVenue> cancel_venue(DeribitClient client, ws_api::deribit::SharedOrderIds order_ids);

// `symbols` and `order_ids` may be none: the adapter then makes its own.
DeribitAdapter new_adapter(credential::DeribitCredential credential, events::EventSender events,
                           boost::asio::any_io_executor runtime, const ApiSettings& settings, bool testnet,
                           InstrumentKind kind, SharedSymbols symbols = nullptr,
                           ws_api::deribit::SharedOrderIds order_ids = nullptr);

bool submit_order(DeribitAdapter& a, OrderRequest request);
bool submit_cancel(DeribitAdapter& a, Symbol symbol, std::string client_order_id);
bool submit_amend(DeribitAdapter& a, const OrderRequest& request);

// The account is skipped during a back-off; the other refreshes are not lost.
void refresh_account(DeribitAdapter& a);
void refresh_instruments(DeribitAdapter& a);
// Spot: replaces the shared list; perpetuals: ignored.
void set_symbols(DeribitAdapter& a, std::vector<Symbol> symbols);

// The query tasks: events only.
// BalanceSnapshot, or RestQueryError "get_account_summaries".
boost::asio::awaitable<void> get_account_summaries(DeribitClient client, events::EventSender events);
// PositionSnapshot, or RestQueryError "get_positions".
boost::asio::awaitable<void> get_positions(DeribitClient client, events::EventSender events);
// Spot: BalanceSnapshot, PositionSnapshot (base balances of `symbols`), then TotalEquityUpdate
// when the value could be read (never a 0 for a failed read).
boost::asio::awaitable<void> get_account_state(DeribitClient client, std::vector<Symbol> symbols,
                                               events::EventSender events);
// An empty answer is an error: an empty market would make every order fail.
boost::asio::awaitable<void> get_instrument_info(DeribitClient client, InstrumentKind kind, events::EventSender events);

}  // namespace corvanite::api_module::deribit
