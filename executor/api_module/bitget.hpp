#pragma once
// The Bitget adapter (futures and spot, classic and unified accounts). Orders and cancels
// leave over REST on the shared REST order path: each admitted request is one task that
// answers with OrderResponse (a place), nothing (an accepted cancel: the private stream
// reports it) or the request's error event. Bitget has no amend: every amend is refused, and
// the maker strategies cancel and replace. Refreshes spawn the query tasks of
// bitget_queries.hpp; nothing here waits.
//
//     auto adapter = api_module::bitget::new_futures(client, event_tx, runtime, settings);
//     api_module::ApiModule api(std::move(adapter));
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "exchange_lib/api/bitget/rest.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/order.hpp"
#include "exchange_lib/ws_api/symbol_list.hpp"
#include "executor/api_module/admission.hpp"
#include "executor/api_module/rest_orders.hpp"

namespace corvanite::api_module::bitget {

using corvanite::bitget::BitgetClient;
using corvanite::bitget::BitgetSpotClient;
using primitives::OrderRequest;
using primitives::Symbol;

enum class BitgetClientKind : std::uint8_t { Futures = 0, Spot = 1 };

struct BitgetAdapter {
    BitgetClient client;  // a spot adapter's client is a BitgetSpotClient's layout
    BitgetClientKind kind = BitgetClientKind::Futures;
    boost::asio::any_io_executor runtime;
    // Spot: shared with the spot private stream; futures: a list of its own that stays empty.
    SharedSymbols symbols;
    events::EventSender events;
    Admission admission;
    rest_orders::RestOrderPath orders;

    bool is_spot() const noexcept { return kind == BitgetClientKind::Spot; }
    BitgetSpotClient spot_client() const;
};

// The venue's part of the REST order path: bodies and paths by kind and account mode, the
// signed sender, the place-answer readers.
std::shared_ptr<const rest_orders::RestVenue> order_venue(const BitgetClient& client, BitgetClientKind kind);

BitgetAdapter new_futures(BitgetClient client, events::EventSender events, boost::asio::any_io_executor runtime,
                          const ApiSettings& settings);
// `symbols` is the list the spot private stream reads too.
BitgetAdapter new_spot(BitgetSpotClient client, SharedSymbols symbols, events::EventSender events,
                       boost::asio::any_io_executor runtime, const ApiSettings& settings);

// Windows first, then the back-off unless reduce-only.
bool submit_order(BitgetAdapter& a, OrderRequest request);
// Passes once the back-off has passed; never counted.
bool submit_cancel(BitgetAdapter& a, Symbol symbol, std::string client_order_id);
// Always false: nothing sent, nothing counted.
bool submit_amend(BitgetAdapter& a, const OrderRequest& request);

// The account (balances and positions, or the spot account) skips its round in a back-off;
// instruments wait for it to end.
void refresh_account(BitgetAdapter& a);
void refresh_instruments(BitgetAdapter& a);
// Spot: replaces the shared list; futures: ignored.
void set_symbols(BitgetAdapter& a, std::vector<Symbol> symbols);

}  // namespace corvanite::api_module::bitget
