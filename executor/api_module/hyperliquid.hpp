#pragma once
// The Hyperliquid adapter (perpetuals and spot pairs): admits each order request on the spot
// (the shared Admission: 60 per 10 s, 360 a minute, the pause) and hands it to the Hyperliquid
// order-entry pool, whose connections look the order's asset index up in the table this
// adapter owns. Refreshes spawn one REST query task each; nothing here waits for an answer.
//
//     auto adapter = api_module::hyperliquid::make(credential, tx, runtime, settings, kind, testnet, unified, assets);
//     api_module::ApiModule api(std::move(adapter));
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/json/fwd.hpp>

#include "exchange_lib/api/hyperliquid/rest.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/credential.hpp"
#include "exchange_lib/primitives/instrument_kind.hpp"
#include "exchange_lib/primitives/order.hpp"
#include "exchange_lib/ws_api/hyperliquid/task.hpp"
#include "exchange_lib/ws_api/ws_api_pool.hpp"
#include "executor/api_module/admission.hpp"
#include "executor/api_module/rest_orders.hpp"

namespace corvanite::api_module {
class FeeReadPass;  // fee_reads.hpp
}

namespace corvanite::api_module::hyperliquid {

using corvanite::hyperliquid::HyperliquidClient;

// One fill of a "userFillsByTime" answer, which holds the account's perpetual and spot fills
// together: named by its coin's product, the framework's scope keeps the other product's out.
std::optional<primitives::Order> read_back_fill(const boost::json::value& fill, const corvanite::hyperliquid::CoinMap& coins);
using primitives::OrderRequest;
using primitives::Symbol;

struct HyperliquidAdapter {
    HyperliquidClient client;
    boost::asio::any_io_executor runtime;
    ws_api::WsApiPool ws_pool;
    ws_api::hyperliquid::SharedAssetMap asset_map;
    std::string account_address;  // the vault when there is one, else the wallet
    events::EventSender events;
    Admission admission;
    primitives::InstrumentKind kind = primitives::InstrumentKind::Perpetual;
    bool unified = false;

    bool is_spot() const noexcept { return kind == primitives::InstrumentKind::Spot; }
};

// The REST cancel of the order-entry pool: the signed cancelByCloid action POSTed to
// "/exchange" (it builds and reads cancels only).
std::shared_ptr<rest_orders::RestVenue> cancel_venue(HyperliquidClient client,
                                                     credential::HyperliquidCredential credential,
                                                     ws_api::hyperliquid::SharedAssetMap assets, bool testnet);

HyperliquidAdapter make(credential::HyperliquidCredential credential, events::EventSender events,
                        boost::asio::any_io_executor runtime, const ApiSettings& settings,
                        primitives::InstrumentKind kind, bool testnet, bool unified,
                        ws_api::hyperliquid::AssetIndices asset_indices);

bool submit_order(HyperliquidAdapter& a, OrderRequest request);
bool submit_cancel(HyperliquidAdapter& a, Symbol symbol, std::string client_order_id);
bool submit_amend(HyperliquidAdapter& a, const OrderRequest& request);

// The account is skipped during the pause; the other refreshes are not.
void refresh_account(HyperliquidAdapter& a);
void refresh_instruments(HyperliquidAdapter& a);
void refresh_fee_rates(HyperliquidAdapter& a, FeeReadPass pass);
void refresh_funding_fees(HyperliquidAdapter& a, std::int64_t start_ms, std::int64_t end_ms);

}  // namespace corvanite::api_module::hyperliquid
