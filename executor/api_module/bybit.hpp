#pragma once
// The Bybit adapter: admits each order request on the spot (the shared Admission: 60 per 10 s,
// 360 a minute, the back-off) and hands it to the Bybit order-entry pool; refreshes spawn the
// REST query tasks of bybit_queries.hpp. Nothing here waits for an answer.
//
//     auto adapter = api_module::bybit::new_linear(credential, event_tx, runtime, settings, testnet);
//     api_module::ApiModule api(std::move(adapter));
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "exchange_lib/api/bybit/rest.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/credential.hpp"
#include "exchange_lib/primitives/order.hpp"
#include "exchange_lib/ws_api/symbol_list.hpp"
#include "exchange_lib/ws_api/ws_api_pool.hpp"
#include "executor/api_module/admission.hpp"
#include "executor/api_module/rest_orders.hpp"

namespace corvanite::api_module::bybit {

using corvanite::bybit::BybitClient;
using corvanite::bybit::BybitSpotClient;
using primitives::OrderRequest;
using primitives::Symbol;

inline constexpr std::string_view kLogTarget = "executor::api_module::bybit";

// The REST client: which one it holds is the adapter's product line.
using BybitRest = std::variant<BybitClient, BybitSpotClient>;

struct BybitAdapter {
    BybitRest rest;
    boost::asio::any_io_executor runtime;
    ws_api::WsApiPool ws_pool;
    // Spot: shared with the spot private stream; linear: a list of its own that stays empty.
    SharedSymbols symbols;
    events::EventSender events;
    Admission admission;

    bool is_spot() const noexcept { return std::holds_alternative<BybitSpotClient>(rest); }
};

// The REST cancel of the order-entry pool: POST /v5/order/cancel naming the order by its
// orderLinkId (it builds and reads cancels only).
std::shared_ptr<rest_orders::RestVenue> cancel_venue(std::shared_ptr<const corvanite::bybit::RestClient> client,
                                                     bool spot);

// USDT- and USDC-settled perpetuals (live or testnet hosts).
BybitAdapter new_linear(credential::BybitCredential credential, events::EventSender events,
                        boost::asio::any_io_executor runtime, const ApiSettings& settings, bool testnet);
// Spot; `symbols` is the list the spot private stream reads too.
BybitAdapter new_spot(credential::BybitCredential credential, SharedSymbols symbols, events::EventSender events,
                      boost::asio::any_io_executor runtime, const ApiSettings& settings, bool testnet);

// Orders: true when admitted and handed to the pool (which answers "no connection available"
// itself when it has none). A refused request leaves no trace.
bool submit_order(BybitAdapter& a, OrderRequest request);
bool submit_cancel(BybitAdapter& a, Symbol symbol, std::string client_order_id);
bool submit_amend(BybitAdapter& a, const OrderRequest& request);

// The account is skipped during a back-off; instruments are not.
void refresh_account(BybitAdapter& a);
void refresh_instruments(BybitAdapter& a);
// Bybit funding fees are not read: logs at DEBUG and sends nothing.
void refresh_funding_fees(BybitAdapter& a, std::int64_t start_ms, std::int64_t end_ms);
// Spot: replaces the shared list; linear: ignored.
void set_symbols(BybitAdapter& a, std::vector<Symbol> symbols);

}  // namespace corvanite::api_module::bybit
