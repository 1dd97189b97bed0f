#pragma once
// The OKX adapter (swaps and spot): admits each order request on the spot (the shared
// Admission: 60 per 10 s, 360 a minute, the back-off) and hands it to the OKX order-entry pool,
// whose sessions name instruments by the codes this adapter keeps; refreshes spawn the REST
// query tasks of okx_queries.hpp. Nothing here waits for an answer.
//
//     auto adapter = api_module::okx::new_swap(credential, event_tx, runtime, settings, codes, demo);
//     api_module::ApiModule api(std::move(adapter));
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "exchange_lib/api/okx/rest.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/credential.hpp"
#include "exchange_lib/primitives/instrument_kind.hpp"
#include "exchange_lib/primitives/order.hpp"
#include "exchange_lib/ws_api/okx/inst_id_codes.hpp"
#include "exchange_lib/ws_api/symbol_list.hpp"
#include "exchange_lib/ws_api/ws_api_pool.hpp"
#include "executor/api_module/admission.hpp"
#include "executor/api_module/rest_orders.hpp"

namespace corvanite::api_module {
class FeeReadPass;  // fee_reads.hpp
}

namespace corvanite::api_module::okx {

using corvanite::okx::OkxClient;
using primitives::InstrumentKind;
using primitives::OrderRequest;
using primitives::Symbol;

struct OkxAdapter {
    OkxClient client;
    boost::asio::any_io_executor runtime;
    ws_api::WsApiPool ws_pool;
    // Shared with the pool's sessions; replaced whole by each instruments refresh.
    ws_api::okx::SharedInstIdCodes inst_id_codes;
    // Spot: shared with the spot private stream; swaps: a list of its own that stays empty.
    SharedSymbols symbols;
    events::EventSender events;
    Admission admission;
    InstrumentKind kind = InstrumentKind::Swap;

    bool is_spot() const noexcept { return kind == InstrumentKind::Spot; }
};

// Swaps ("SWAP", trade mode "cross"), on the demo environment when `demo`. `codes` is the
// warm-up's instrument-code map.
OkxAdapter new_swap(credential::OkxCredential credential, events::EventSender events,
                    boost::asio::any_io_executor runtime, const ApiSettings& settings, ws_api::okx::InstIdCodeMap codes,
                    bool demo);
// Spot ("SPOT", trade mode "cash"); `symbols` is the list the spot private stream reads too.
OkxAdapter new_spot(credential::OkxCredential credential, SharedSymbols symbols, events::EventSender events,
                    boost::asio::any_io_executor runtime, const ApiSettings& settings, ws_api::okx::InstIdCodeMap codes,
                    bool demo);

// The REST cancel of the order-entry pool: POST /api/v5/trade/cancel-order naming the order by
// clOrdId (it builds and reads cancels only).
std::shared_ptr<rest_orders::RestVenue> cancel_venue(std::shared_ptr<const OkxClient> client, InstrumentKind kind);

// Orders: true when admitted and handed to the pool (which answers "no connection available"
// itself when it has none). A refused request leaves no trace.
bool submit_order(OkxAdapter& a, OrderRequest request);
bool submit_cancel(OkxAdapter& a, Symbol symbol, std::string client_order_id);
bool submit_amend(OkxAdapter& a, const OrderRequest& request);

// The account is skipped during a back-off; the other refreshes are not.
void refresh_account(OkxAdapter& a);
void refresh_instruments(OkxAdapter& a);
void refresh_fee_rates(OkxAdapter& a, FeeReadPass pass);
// Swaps only: the funding bills of begin..end.
void refresh_funding_fees(OkxAdapter& a, std::int64_t start_ms, std::int64_t end_ms);
// Spot: replaces the shared list; swaps: ignored.
void set_symbols(OkxAdapter& a, std::vector<Symbol> symbols);

}  // namespace corvanite::api_module::okx
