#pragma once
// The Gate.io adapter (USDT futures and classic spot): admits each order request on the spot
// (the shared Admission: 60 per 10 s, 360 a minute, the back-off) and hands it to the Gate.io
// order-entry pool, whose cancels go over the REST cancel when no connection can take them;
// refreshes spawn the REST query tasks of gateio_queries.hpp. Nothing here waits for an answer.
//
//     auto adapter = api_module::gateio::new_futures(credential, event_tx, runtime, settings, testnet);
//     api_module::ApiModule api(std::move(adapter));
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "exchange_lib/api/gateio/rest.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/credential.hpp"
#include "exchange_lib/primitives/order.hpp"
#include "exchange_lib/ws_api/symbol_list.hpp"
#include "exchange_lib/ws_api/ws_api_pool.hpp"
#include "executor/api_module/admission.hpp"
#include "executor/api_module/rest_orders.hpp"

namespace corvanite::api_module {
class FeeReadPass;  // fee_reads.hpp
}

namespace corvanite::api_module::gateio {

using corvanite::gateio::GateioClient;
using primitives::OrderRequest;
using primitives::Symbol;

struct GateioAdapter {
    GateioClient client;
    boost::asio::any_io_executor runtime;
    ws_api::WsApiPool ws_pool;
    // Spot: shared with the spot private stream; futures: a list of its own that stays empty.
    SharedSymbols symbols;
    events::EventSender events;
    Admission admission;
    bool spot = false;

    bool is_spot() const noexcept { return spot; }
};

// USDT-margined futures (no account name on the order-entry connection).
GateioAdapter new_futures(credential::GateioCredential credential, events::EventSender events,
                          boost::asio::any_io_executor runtime, const ApiSettings& settings, bool testnet);
// Classic spot: orders name the account "spot"; `symbols` is the list the spot private stream reads.
GateioAdapter new_spot(credential::GateioCredential credential, SharedSymbols symbols, events::EventSender events,
                       boost::asio::any_io_executor runtime, const ApiSettings& settings, bool testnet);

// The REST cancel of either market (it builds and reads cancels only).
std::shared_ptr<rest_orders::RestVenue> cancel_venue(std::shared_ptr<const GateioClient> client, bool spot);

bool submit_order(GateioAdapter& a, OrderRequest request);
bool submit_cancel(GateioAdapter& a, Symbol symbol, std::string client_order_id);
bool submit_amend(GateioAdapter& a, const OrderRequest& request);

// The account is skipped during a back-off; the other refreshes are not.
void refresh_account(GateioAdapter& a);
void refresh_instruments(GateioAdapter& a);
// Futures only.
void refresh_fee_rates(GateioAdapter& a, FeeReadPass pass);
// Spot: replaces the shared list; futures: ignored.
void set_symbols(GateioAdapter& a, std::vector<Symbol> symbols);

}  // namespace corvanite::api_module::gateio
