#include "executor/api_module/deribit.hpp"

#include <memory>
#include <utility>

#include <boost/json/value.hpp>

#include "exchange_lib/api/deribit/client.hpp"
#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/runtime/task.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "exchange_lib/ws_api/deribit/session.hpp"
#include "exchange_lib/ws_api/replies.hpp"
#include "executor/api_module/duty.hpp"
#include "executor/api_module/order_lookup.hpp"

namespace corvanite::api_module::deribit {

namespace asio = boost::asio;
namespace rest = corvanite::deribit::client;
namespace ev = events::ev;
using primitives::ApiError;
using primitives::ApiResult;
using rest_orders::RestCall;

std::shared_ptr<rest_orders::RestVenue> cancel_venue(DeribitClient client, ws_api::deribit::SharedOrderIds order_ids) {
    auto v = std::make_shared<rest_orders::RestVenue>();
    v->build = [](const ws_api::WsApiRequest& r) -> ApiResult<RestCall> {
        const auto* cancel = std::get_if<ws_api::req::Cancel>(&r);
        if (cancel == nullptr) return tl::unexpected(rest_orders::cancel_only(r));
        return RestCall{"GET", "private/cancel_by_label", {{"label", cancel->client_order_id}}, {}};
    };
    v->send = [client = std::move(client)](RestCall call) {
        return corvanite::deribit::call_private(client, std::move(call.path), std::move(call.query));
    };
    // As the order-entry connection reads cancel_by_label's count: none cancelled is an order
    // the venue does not hold; an accepted cancel gives no event.
    v->read = [order_ids = std::move(order_ids)](const ws_api::WsApiRequest& r,
                                                 const boost::json::value& data) -> rest_orders::Reply {
        const auto count = api::json_read::integer(&data);
        if (count && *count == 0) return tl::unexpected(ApiError::order_not_found());
        if (order_ids) order_ids->erase(ws_api::client_order_id(r));
        return std::optional<primitives::OpenOrder>();
    };
    return v;
}

DeribitAdapter new_adapter(credential::DeribitCredential credential, events::EventSender events,
                           asio::any_io_executor runtime, const ApiSettings& settings, bool testnet, InstrumentKind kind,
                           SharedSymbols symbols, ws_api::deribit::SharedOrderIds order_ids) {
    if (!order_ids) order_ids = ws_api::deribit::make_order_ids();
    auto client = testnet ? rest::new_testnet(runtime, credential) : rest::new_mainnet(runtime, credential);
    ws_api::WsApiPool pool(runtime, settings.connection_count, events,
                           ws_api::deribit::factory(ws_api::deribit::SessionConfig{std::move(credential), order_ids,
                                                                                  testnet, kind}));
    // A cancel no order-entry connection can take goes over the REST cancel_by_label.
    pool.set_cancel_road(rest_orders::cancel_road(runtime, events, cancel_venue(client, order_ids)));
    DeribitAdapter adapter{std::move(client),
                          std::move(runtime),
                          std::move(pool),
                          std::move(order_ids),
                          symbols && kind == InstrumentKind::Spot ? std::move(symbols) : make_shared_symbols(),
                          std::move(events),
                          Admission(settings),
                          kind};
    // Every new order and cancel waits out a hold of the host its queries go to.
    adapter.admission.host = adapter.client.base_url;
    return adapter;
}

bool submit_order(DeribitAdapter& a, OrderRequest request) {
    if (!a.admission.admit_order(request.reduce_only, utils::now_ms)) return false;
    a.ws_pool.place_order(std::move(request));
    return true;
}

bool submit_cancel(DeribitAdapter& a, Symbol symbol, std::string client_order_id) {
    if (!a.admission.admit_cancel(utils::now_ms())) return false;
    a.ws_pool.cancel_order(std::move(symbol), std::move(client_order_id), a.admission.host_pass());
    return true;
}

bool submit_amend(DeribitAdapter& a, const OrderRequest& request) {
    if (!a.admission.admit_order(request.reduce_only, utils::now_ms)) return false;
    a.ws_pool.modify_order(request);
    return true;
}

void refresh_account(DeribitAdapter& a) {
    if (poll_held(a.admission, a.client.base_url)) return;
    if (a.is_spot()) {
        runtime::spawn_poll(a.runtime, get_account_state(a.client, a.symbols->snapshot(), a.events));
        return;
    }
    runtime::spawn_poll(a.runtime, get_account_summaries(a.client, a.events));
    runtime::spawn_poll(a.runtime, get_positions(a.client, a.events));
}

void refresh_open_orders(DeribitAdapter& a) {
    if (poll_held(a.admission, a.client.base_url)) return;
    runtime::spawn_poll(a.runtime, get_open_orders(a.client, a.kind, a.events));
}

void refresh_instruments(DeribitAdapter& a) {
    spawn_after_backoff(a.runtime, a.admission, a.client.base_url, get_instrument_info(a.client, a.kind, a.events));
}

void set_symbols(DeribitAdapter& a, std::vector<Symbol> symbols) {
    if (!a.is_spot()) return;
    a.symbols->replace(std::move(symbols));
}

asio::awaitable<void> get_account_summaries(DeribitClient client, events::EventSender events) {
    auto balances = co_await rest::get_account_summaries(client);
    if (send_if_failed(events, kOpAccountSummaries, balances)) co_return;
    events.send(ev::BalanceSnapshot{std::move(*balances)});
}

asio::awaitable<void> get_positions(DeribitClient client, events::EventSender events) {
    const std::int64_t asked = runtime::mono_ms();
    auto positions = co_await rest::get_positions(client);
    if (send_if_failed(events, kOpPositions, positions)) co_return;
    events.send(ev::PositionSnapshot{std::move(*positions), asked});
}

asio::awaitable<void> get_account_state(DeribitClient client, std::vector<Symbol> symbols, events::EventSender events) {
    const std::int64_t asked = runtime::mono_ms();
    auto balances = co_await rest::get_account_summaries(client);
    if (send_if_failed(events, kOpAccountSummaries, balances)) co_return;
    auto positions = corvanite::deribit::parsers::spot_positions_from_balances(*balances, symbols);
    events.send(ev::BalanceSnapshot{std::move(*balances)});
    events.send(ev::PositionSnapshot{std::move(positions), asked});
    if (auto nav = co_await rest::get_account_state(client)) events.send(ev::TotalEquityUpdate{*nav});
}

asio::awaitable<void> get_open_orders(DeribitClient client, InstrumentKind kind, events::EventSender events) {
    auto orders = co_await rest::get_open_orders(client, kind);
    if (send_if_failed(events, kOpOpenOrders, orders)) co_return;
    events.send(ev::OpenOrdersSnapshot{std::move(*orders)});
}

asio::awaitable<void> get_instrument_info(DeribitClient client, InstrumentKind kind, events::EventSender events) {
    auto instruments = co_await rest::get_instruments(client, kind);
    if (instruments && instruments->infos.empty()) {
        instruments = tl::unexpected(ApiError::parse("instruments answer lists no instrument"));
    }
    if (send_if_failed(events, kOpInstrumentInfo, instruments)) co_return;
    events.send(ev::InstrumentInfoSnapshot{std::move(instruments->infos)});
}

OrderLookupSource order_lookup_source(const DeribitAdapter& a) {
    return lookup_source_of(a, a.client.base_url, [client = a.client, kind = a.kind](const Symbol& s, const std::string& id) {
        return rest::get_order_by_label(client, s, kind, id);
    });
}

}  // namespace corvanite::api_module::deribit
