#pragma once
// The Kraken Futures adapter (kraken_v1): admits each order request on the spot (the shared
// Admission: 40 per 10 s, 200 a minute, the back-off) and hands it to the shared REST order
// path, for which Kraken supplies its request builder, sender and reply reader; refreshes
// spawn the query tasks below. Nothing here waits for an answer.
//
//     auto adapter = api_module::kraken::new_adapter(client, event_tx, runtime);
//     api_module::ApiModule api(std::move(*adapter));
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "exchange_lib/api/kraken/rest.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/order.hpp"
#include "exchange_lib/ws_api/symbol_list.hpp"
#include "executor/api_module/admission.hpp"
#include "executor/api_module/rest_orders.hpp"

namespace corvanite::api_module {
class FeeReadPass;  // fee_reads.hpp
}  // namespace corvanite::api_module

namespace corvanite::api_module::kraken {

using corvanite::kraken::KrakenFuturesClient;
using primitives::OrderRequest;
using primitives::Symbol;

inline constexpr std::uint64_t kLimit10s = 40;
inline constexpr std::uint64_t kLimit60s = 200;

inline constexpr std::string_view kOpAccountSnapshot = "get_account_snapshot";
inline constexpr std::string_view kOpOpenPositions = "get_open_positions";
inline constexpr std::string_view kOpOpenOrders = "get_open_orders";
inline constexpr std::string_view kOpInstruments = "get_instruments";
inline constexpr std::string_view kOpFeeRates = "get_fee_rates";

struct KrakenFuturesAdapter {
    KrakenFuturesClient client;
    boost::asio::any_io_executor runtime;
    events::EventSender events;
    Admission admission{kLimit10s, kLimit60s};
    rest_orders::RestOrderPath orders;
    // The executor's own symbols (its tickets'), which the bar poller reads.
    SharedSymbols symbols = make_shared_symbols();

    bool is_spot() const noexcept { return false; }
};

// Kraken's part of the REST order path: sendorder, cancelorder and editorder on `client`.
std::shared_ptr<const rest_orders::RestVenue> order_venue(KrakenFuturesClient client);

// `symbols`: the list shared with the bar poller (a new one when null).
KrakenFuturesAdapter new_adapter(KrakenFuturesClient client, events::EventSender events,
                                 boost::asio::any_io_executor runtime, SharedSymbols symbols = nullptr);

bool submit_order(KrakenFuturesAdapter& a, OrderRequest request);
bool submit_cancel(KrakenFuturesAdapter& a, Symbol symbol, std::string client_order_id);
bool submit_amend(KrakenFuturesAdapter& a, const OrderRequest& request);

// Account (two tasks: the account value with the margin ratio, then the positions) and open
// orders are skipped during a back-off; instruments wait for it to end.
void refresh_account(KrakenFuturesAdapter& a);
void refresh_open_orders(KrakenFuturesAdapter& a);
void refresh_instruments(KrakenFuturesAdapter& a);
void set_symbols(KrakenFuturesAdapter& a, std::vector<Symbol> symbols);
// The account's rates on the schedule its traded instruments name, at its volume there, answered
// as a FeeRateSnapshot: Kraken's trade list names no fee, so a trade read back costs these until
// its stream copy names it. Kraken no longer charges by these schedules, so the rate is an estimate
// either way. Waits out a back-off of the host.
void refresh_fee_rates(KrakenFuturesAdapter& a, FeeReadPass pass);
// Kraken funding history is not read: DEBUG and nothing sent.
void refresh_funding_fees(KrakenFuturesAdapter& a, std::int64_t start_ms, std::int64_t end_ms);

// The query tasks: one request each, answered only by events.
boost::asio::awaitable<void> get_account_snapshot(KrakenFuturesClient client, events::EventSender events);
boost::asio::awaitable<void> get_open_positions(KrakenFuturesClient client, events::EventSender events);
boost::asio::awaitable<void> get_open_orders(KrakenFuturesClient client, events::EventSender events);
boost::asio::awaitable<void> get_instruments(KrakenFuturesClient client, events::EventSender events);
// The fee read alone, holding its client (fee_reads.hpp sends the answer).
boost::asio::awaitable<primitives::ApiResult<primitives::FeeRate>> get_fee_rates(KrakenFuturesClient client,
                                                                                   std::vector<Symbol> own);

}  // namespace corvanite::api_module::kraken
