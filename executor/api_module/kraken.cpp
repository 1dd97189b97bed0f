#include "executor/api_module/kraken.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include <boost/json/value.hpp>

#include "exchange_lib/api/kraken/endpoints.hpp"
#include "exchange_lib/api/kraken/lookup.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/runtime/task.hpp"
#include "exchange_lib/ws_api/replies.hpp"
#include "executor/api_module/duty.hpp"
#include "executor/api_module/fee_reads.hpp"
#include "executor/api_module/order_lookup.hpp"

namespace corvanite::api_module::kraken {

namespace asio = boost::asio;
namespace rest = corvanite::kraken;
namespace ev = events::ev;
using primitives::ApiError;
using primitives::ApiResult;
using rest_orders::order_reply;
using rest_orders::Reply;
using rest_orders::RestCall;

namespace {

constexpr std::string_view kLogTarget = "executor::api_module::kraken";

}  // namespace

std::shared_ptr<const rest_orders::RestVenue> order_venue(KrakenFuturesClient client) {
    auto venue = std::make_shared<rest_orders::RestVenue>();
    venue->amends = true;
    // The call's path is the name under "/api/v3/"; its query text is written in place and
    // travels in `body`; send puts both in the URL.
    venue->build = [](const ws_api::WsApiRequest& r) -> ApiResult<RestCall> {
        if (const auto* place = std::get_if<ws_api::req::Place>(&r)) {
            const auto& o = place->order;
            auto query = rest::client::send_order_query(o.symbol, o.side, o.size, o.price, o.time_in_force,
                                                        o.client_order_id, o.reduce_only);
            if (!query) return tl::unexpected(std::move(query.error()));
            return RestCall{"POST", "sendorder", {}, std::move(*query)};
        }
        if (const auto* modify = std::get_if<ws_api::req::Modify>(&r)) {
            const auto& o = modify->order;
            auto query = rest::client::edit_order_query(o.client_order_id, o.size, o.price);
            if (!query) return tl::unexpected(std::move(query.error()));
            return RestCall{"POST", "editorder", {}, std::move(*query)};
        }
        const auto& cancel = std::get<ws_api::req::Cancel>(r);
        return RestCall{"POST", "cancelorder", {}, rest::client::cancel_order_query(cancel.client_order_id)};
    };
    venue->send = [client = std::move(client)](RestCall call) -> asio::awaitable<ApiResult<boost::json::value>> {
        // The path is kept short enough to live inside the string; the prefix is added here.
        char path[64] = "/api/v3/";
        const std::size_t n = std::min(call.path.size(), sizeof path - 9);
        std::memcpy(path + 8, call.path.data(), n);
        return rest::send_query_request(client, call.method, std::string_view(path, 8 + n), std::move(call.body), true,
                                        call.pass);
    };
    venue->read = [](const ws_api::WsApiRequest& r, const boost::json::value& doc) -> Reply {
        if (const auto* place = std::get_if<ws_api::req::Place>(&r)) {
            const auto& o = place->order;
            return order_reply(
                rest::parsers::parse_send_status(doc, o.symbol, o.side, o.client_order_id, o.size, o.price));
        }
        if (const auto* modify = std::get_if<ws_api::req::Modify>(&r)) {
            const auto& o = modify->order;
            return order_reply(
                rest::parsers::parse_edit_status(doc, o.symbol, o.side, o.client_order_id, o.size, o.price));
        }
        const auto& cancel = std::get<ws_api::req::Cancel>(r);
        return order_reply(rest::parsers::parse_cancel_status(doc, cancel.symbol, cancel.client_order_id));
    };
    return venue;
}

KrakenFuturesAdapter new_adapter(KrakenFuturesClient client, events::EventSender events,
                                 asio::any_io_executor runtime, SharedSymbols symbols) {
    rest_orders::RestOrderPath orders(runtime, events, order_venue(client));
    KrakenFuturesAdapter adapter{std::move(client),
                                 std::move(runtime),
                                 std::move(events),
                                 Admission(kLimit10s, kLimit60s),
                                 std::move(orders),
                                 symbols ? std::move(symbols) : make_shared_symbols()};
    // Every new order and cancel waits out a hold of the host its queries go to.
    adapter.admission.host = adapter.client.base_url;
    return adapter;
}

void set_symbols(KrakenFuturesAdapter& a, std::vector<Symbol> symbols) { a.symbols->replace(std::move(symbols)); }

bool submit_order(KrakenFuturesAdapter& a, OrderRequest request) {
    return a.orders.submit_order(a.admission, std::move(request));
}

bool submit_cancel(KrakenFuturesAdapter& a, Symbol symbol, std::string client_order_id) {
    return a.orders.submit_cancel(a.admission, std::move(symbol), std::move(client_order_id));
}

bool submit_amend(KrakenFuturesAdapter& a, const OrderRequest& request) {
    return a.orders.submit_amend(a.admission, request);
}

void refresh_account(KrakenFuturesAdapter& a) {
    if (poll_held(a.admission, a.client.base_url)) return;
    runtime::spawn_poll(a.runtime, get_account_snapshot(a.client, a.events));
    runtime::spawn_poll(a.runtime, get_open_positions(a.client, a.events));
}

void refresh_open_orders(KrakenFuturesAdapter& a) {
    if (poll_held(a.admission, a.client.base_url)) return;
    runtime::spawn_poll(a.runtime, get_open_orders(a.client, a.events));
}

void refresh_instruments(KrakenFuturesAdapter& a) {
    spawn_after_backoff(a.runtime, a.admission, a.client.base_url, get_instruments(a.client, a.events));
}

void refresh_fee_rates(KrakenFuturesAdapter& a, FeeReadPass pass) {
    spawn_after_backoff(a.runtime, a.admission, a.client.base_url,
                        read_fee_rates(std::move(pass), kOpFeeRates, get_fee_rates(a.client, a.symbols->snapshot()), a.events));
}

asio::awaitable<ApiResult<primitives::FeeRate>> get_fee_rates(KrakenFuturesClient client, std::vector<Symbol> own) {
    co_return co_await rest::client::get_fee_rates(client, std::move(own));
}

void refresh_funding_fees(KrakenFuturesAdapter&, std::int64_t, std::int64_t) {
    log::debug(kLogTarget, "kraken: funding fee history not implemented; skipping");
}

asio::awaitable<void> get_account_snapshot(KrakenFuturesClient client, events::EventSender events) {
    auto snapshot = co_await rest::client::get_account_snapshot(client);
    if (send_if_failed(events, kOpAccountSnapshot, snapshot)) co_return;
    events.send(ev::BalanceSnapshot{std::move(snapshot->balances)});
    events.send(ev::MarginInfoSnapshot{primitives::MarginInfo{snapshot->margin_ratio}});
}

asio::awaitable<void> get_open_positions(KrakenFuturesClient client, events::EventSender events) {
    const std::int64_t asked = runtime::mono_ms();
    auto positions = co_await rest::client::get_open_positions(client);
    if (send_if_failed(events, kOpOpenPositions, positions)) co_return;
    events.send(ev::PositionSnapshot{std::move(*positions), asked});
}

asio::awaitable<void> get_open_orders(KrakenFuturesClient client, events::EventSender events) {
    auto orders = co_await rest::client::get_open_orders(client);
    if (send_if_failed(events, kOpOpenOrders, orders)) co_return;
    events.send(ev::OpenOrdersSnapshot{std::move(*orders)});
}

asio::awaitable<void> get_instruments(KrakenFuturesClient client, events::EventSender events) {
    auto instruments = co_await rest::client::get_instruments(client);
    // An empty market would make every order fail: an error, not a snapshot.
    if (instruments && instruments->empty()) {
        instruments = tl::unexpected(ApiError::parse("instruments answer lists no instrument"));
    }
    if (send_if_failed(events, kOpInstruments, instruments)) co_return;
    events.send(ev::InstrumentInfoSnapshot{std::move(*instruments)});
}

OrderLookupSource order_lookup_source(const KrakenFuturesAdapter& a) {
    return lookup_source_of(a, a.client.base_url, [client = a.client](const Symbol& s, const std::string& id) {
        return rest::client::get_order(client, s, id);
    });
}

}  // namespace corvanite::api_module::kraken
