#pragma once
// The Kraken spot adapter (kraken_spot_v1): the same admission and REST order path as the
// futures adapter (AddOrder, CancelOrder, AmendOrder); its account task reads the balances,
// the positions they make for the executor's symbols, and the account value in USD. It keeps
// the asset map (Kraken's asset codes to assets) the warm-up fetched.
//
//     auto adapter = api_module::kraken_spot::new_adapter(client, assets, symbols, event_tx, runtime);
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "exchange_lib/api/kraken/parse_spot.hpp"
#include "exchange_lib/api/kraken/rest_spot.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/order.hpp"
#include "exchange_lib/ws_api/symbol_list.hpp"
#include "executor/api_module/admission.hpp"
#include "executor/api_module/rest_orders.hpp"

namespace corvanite::api_module::kraken_spot {

using corvanite::kraken::KrakenSpotClient;
using corvanite::kraken::parsers_spot::AssetMap;
using primitives::OrderRequest;
using primitives::Symbol;

inline constexpr std::uint64_t kLimit10s = 40;
inline constexpr std::uint64_t kLimit60s = 200;

inline constexpr std::string_view kOpAccountState = "get_spot_account_state";
inline constexpr std::string_view kOpOpenOrders = "get_open_orders";
inline constexpr std::string_view kOpAssetPairs = "get_asset_pairs";

struct KrakenSpotAdapter {
    KrakenSpotClient client;
    boost::asio::any_io_executor runtime;
    AssetMap assets;
    // Shared with the spot private stream, which turns balances into positions with it.
    SharedSymbols symbols;
    events::EventSender events;
    Admission admission{kLimit10s, kLimit60s};
    rest_orders::RestOrderPath orders;

    bool is_spot() const noexcept { return true; }
};

std::shared_ptr<const rest_orders::RestVenue> order_venue(KrakenSpotClient client);

KrakenSpotAdapter new_adapter(KrakenSpotClient client, AssetMap assets, SharedSymbols symbols,
                              events::EventSender events, boost::asio::any_io_executor runtime);

bool submit_order(KrakenSpotAdapter& a, OrderRequest request);
bool submit_cancel(KrakenSpotAdapter& a, Symbol symbol, std::string client_order_id);
bool submit_amend(KrakenSpotAdapter& a, const OrderRequest& request);

void refresh_account(KrakenSpotAdapter& a);
void refresh_instruments(KrakenSpotAdapter& a);
// Spot has no funding: DEBUG and nothing sent.
void refresh_funding_fees(KrakenSpotAdapter& a, std::int64_t start_ms, std::int64_t end_ms);
void set_symbols(KrakenSpotAdapter& a, std::vector<Symbol> symbols);

// BalanceSnapshot then PositionSnapshot (or RestQueryError "get_spot_account_state"), then,
// when the account value could be read, TotalEquityUpdate.
boost::asio::awaitable<void> get_spot_account_state(KrakenSpotClient client, AssetMap assets,
                                                    std::vector<Symbol> symbols, events::EventSender events);
boost::asio::awaitable<void> get_asset_pairs(KrakenSpotClient client, events::EventSender events);

}  // namespace corvanite::api_module::kraken_spot
