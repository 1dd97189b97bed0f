#include "executor/api_module/orderly.hpp"

#include <cmath>
#include <utility>

#include <boost/json/value.hpp>

#include "exchange_lib/api/orderly/endpoints.hpp"
#include "exchange_lib/api/orderly/orders.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/runtime/task.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "exchange_lib/ws_api/replies.hpp"
#include "executor/api_module/duty.hpp"
#include "executor/api_module/fee_reads.hpp"
#include "executor/api_module/fill_sources.hpp"
#include "executor/api_module/lookup_call.hpp"
#include "executor/api_module/order_lookup.hpp"
#include "exchange_lib/runtime/timer.hpp"

namespace corvanite::api_module::orderly {

namespace asio = boost::asio;
namespace bj = boost::json;
namespace ol = corvanite::orderly;
namespace ev = events::ev;
using primitives::ApiError;
using primitives::ApiResult;
using rest_orders::RestCall;

namespace {

asio::awaitable<ApiResult<bj::value>> send_call(std::shared_ptr<const OrderlyClient> client, RestCall call) {
    std::optional<std::string> body;
    if (!call.body.empty()) body = std::move(call.body);
    auto op = ol::send_request(client->http, client->base_url, std::move(call.method), std::move(call.path),
                               std::move(call.query), std::move(body), client->signer.get(), call.pass);
    co_return co_await std::move(op);
}

ApiResult<RestCall> build_call(const ws_api::WsApiRequest& request) {
    if (const auto* place = std::get_if<ws_api::req::Place>(&request)) {
        auto body = ol::orders::order_body(place->order);
        if (!body) return tl::unexpected(std::move(body.error()));
        return RestCall{"POST", "/v1/order", {}, std::move(*body)};
    }
    if (const auto* cancel = std::get_if<ws_api::req::Cancel>(&request)) {
        return RestCall{"DELETE", "/v1/client/order", ol::orders::cancel_params(cancel->client_order_id, cancel->symbol),
                        {}};
    }
    return tl::unexpected(ApiError::parse("orderly orders are not amended"));
}

rest_orders::Reply read_reply(const ws_api::WsApiRequest& request, const bj::value& reply) {
    const auto* place = std::get_if<ws_api::req::Place>(&request);
    if (place == nullptr) return std::optional<primitives::OpenOrder>();  // a cancel's end comes on the stream
    return rest_orders::order_reply(ol::orders::parse_place_reply(reply, place->order));
}

}  // namespace

std::shared_ptr<rest_orders::RestVenue> rest_venue(std::shared_ptr<const OrderlyClient> client) {
    auto v = std::make_shared<rest_orders::RestVenue>();
    v->build = [](const ws_api::WsApiRequest& r) { return build_call(r); };
    v->send = [client](RestCall call) { return send_call(client, std::move(call)); };
    v->read = [](const ws_api::WsApiRequest& r, const bj::value& reply) { return read_reply(r, reply); };
    v->amends = false;
    return v;
}

OrderlyAdapter make(OrderlyClient client, events::EventSender events, asio::any_io_executor runtime,
                    const AdapterSettings& settings) {
    auto venue = rest_venue(std::make_shared<const OrderlyClient>(client));
    rest_orders::RestOrderPath orders(runtime, events, std::move(venue));
    ApiSettings windows;
    windows.window_10s_limit = settings.window1_limit;
    windows.window_1m_limit = settings.window2_limit;
    OrderlyAdapter adapter{std::move(client), runtime,           std::move(events),
                          Admission(windows), std::move(orders), settings.kind};
    // Every new order and cancel waits out a hold of the host its queries go to.
    adapter.admission.host = adapter.client.base_url;
    return adapter;
}

OrderlyAdapter new_adapter(credential::OrderlyCredential credential, events::EventSender events,
                           asio::any_io_executor runtime, const AdapterSettings& settings) {
    auto client = OrderlyClient::create(runtime, std::move(credential), settings.testnet);
    return make(std::move(client), std::move(events), std::move(runtime), settings);
}

bool submit_order(OrderlyAdapter& a, OrderRequest request) {
    return a.orders.submit_order(a.admission, std::move(request));
}

bool submit_cancel(OrderlyAdapter& a, Symbol symbol, std::string client_order_id) {
    if (client_order_id.empty()) return a.orders.submit_cancel(a.admission, std::move(symbol), std::move(client_order_id));
    if (!a.admission.admit_cancel(utils::now_ms(), true)) return false;
    a.orders.spawn(ws_api::req::Cancel{std::move(symbol), std::move(client_order_id)}, a.admission.host_pass());
    return true;
}

bool submit_amend(OrderlyAdapter& a, const OrderRequest& request) { return a.orders.submit_amend(a.admission, request); }

void refresh_account(OrderlyAdapter& a) {
    if (poll_held(a.admission, a.client.base_url)) return;
    runtime::spawn_poll(a.runtime, get_account(a.client, a.events));
}

void refresh_open_orders(OrderlyAdapter& a) {
    if (poll_held(a.admission, a.client.base_url)) return;
    runtime::spawn_poll(a.runtime, get_open_orders(a.client, a.events));
}

void refresh_instruments(OrderlyAdapter& a) {
    spawn_after_backoff(a.runtime, a.admission, a.client.base_url, get_instruments(a.client, a.kind, a.events));
}

void refresh_fee_rates(OrderlyAdapter& a, FeeReadPass pass) {
    spawn_after_backoff(a.runtime, a.admission, a.client.base_url,
                        read_fee_rates(std::move(pass), kOpFeeRates, get_fee_rates(a.client), a.events));
}

void refresh_funding_fees(OrderlyAdapter& a, std::int64_t start_ms, std::int64_t end_ms) {
    spawn_after_backoff(a.runtime, a.admission, a.client.base_url,
                        get_funding_fees(a.client, start_ms, end_ms, a.events));
}

FillSource fill_source(const OrderlyAdapter& a) {
    return per_symbol_source(a, a.client.base_url, [client = a.client](const Symbol& s, std::int64_t since) {
        return ol::client::get_trades(client, s, since);
    });
}

asio::awaitable<void> get_account(OrderlyClient client, events::EventSender events) {
    const std::int64_t asked = runtime::mono_ms();
    auto holding = co_await ol::client::get_holding(client);
    if (send_if_failed(events, kOpAccount, holding)) co_return;
    auto positions = co_await ol::client::get_positions(client);
    if (send_if_failed(events, kOpAccount, positions)) co_return;
    // Balances and equity count the unsettled PnL the venue reports, as its margin does.
    const primitives::Asset usdc("usdc");
    auto& cash = (*holding)[usdc];
    cash.amount += positions->unsettled_pnl;
    if (cash.update_ts_ms == 0) cash.update_ts_ms = utils::now_ms();
    const double equity = cash.amount;
    events.send(ev::BalanceSnapshot{std::move(*holding)});
    events.send(ev::PositionSnapshot{std::move(positions->positions), asked});
    events.send(ev::TotalEquityUpdate{equity});
}

asio::awaitable<void> get_open_orders(OrderlyClient client, events::EventSender events) {
    reply_open_orders(events, co_await ol::client::get_open_orders(client));
}

asio::awaitable<void> get_instruments(OrderlyClient client, primitives::InstrumentKind kind,
                                      events::EventSender events) {
    reply_contracts(events, co_await ol::client::get_instruments(client, kind));
}

asio::awaitable<primitives::ApiResult<primitives::FeeRate>> get_fee_rates(OrderlyClient client) {
    co_return co_await ol::client::get_fee_rates(client);
}

asio::awaitable<void> get_funding_fees(OrderlyClient client, std::int64_t start_ms, std::int64_t end_ms,
                                       events::EventSender events) {
    auto fees = co_await ol::client::get_funding_fees(client, start_ms, end_ms);
    if (send_if_failed(events, kOpFundingFees, fees)) co_return;
    events.send(ev::FundingFeeSnapshot{std::move(*fees)});
}

OrderLookupSource order_lookup_source(const OrderlyAdapter& a) {
    auto source = lookup_source_of(a, a.client.base_url, [client = a.client](const Symbol&, const std::string& id) {
        return corvanite::orderly::client::get_order_by_client_id(client, id);
    });
    // The trade list names only the order id: asked by it, the order names its client id.
    source.look_up_by_id = lookup_call([client = a.client](const Symbol&, const std::string& id) {
        return corvanite::orderly::client::get_order_by_id(client, id);
    });
    return source;
}

}  // namespace corvanite::api_module::orderly
