#include "executor/api_module/kucoin.hpp"

#include <utility>

#include <boost/json/value.hpp>

#include "exchange_lib/api/kucoin/endpoints.hpp"
#include "exchange_lib/api/kucoin/lookup.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/runtime/task.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "exchange_lib/ws_api/replies.hpp"
#include "executor/api_module/duty.hpp"
#include "executor/api_module/fee_reads.hpp"
#include "executor/api_module/lookup_call.hpp"
#include "executor/api_module/order_lookup.hpp"

namespace corvanite::api_module::kucoin {

namespace asio = boost::asio;
namespace bj = boost::json;
namespace kc = corvanite::kucoin;
namespace ev = events::ev;
using primitives::ApiError;
using primitives::ApiResult;
using primitives::OrderType;
using rest_orders::RestCall;

namespace {

constexpr std::string_view kLogTarget = "executor::api_module::kucoin";

// Holds the client for the whole call: the sender reads its credential while it runs.
asio::awaitable<ApiResult<bj::value>> send_call(std::shared_ptr<const KucoinClient> client, RestCall call) {
    std::optional<std::string> body;
    if (!call.body.empty()) body = std::move(call.body);
    auto op = kc::send_request(client->http, client->base_url, std::move(call.method), std::move(call.path),
                               std::move(call.query), std::move(body), client->credential_ptr(), call.pass);
    co_return co_await std::move(op);
}

ApiResult<RestCall> build_call(bool spot, const ws_api::WsApiRequest& request) {
    if (const auto* place = std::get_if<ws_api::req::Place>(&request)) {
        const OrderRequest& o = place->order;
        if (spot) {
            return RestCall{"POST", "/api/v1/orders", {},
                            kc::client_spot::order_body(o.client_order_id, o.symbol, o.side, o.time_in_force, o.price,
                                                        o.size)};
        }
        auto body = kc::client::order_body(o.client_order_id, o.symbol, o.side, o.price, o.size, o.time_in_force,
                                           o.reduce_only);
        if (!body) return tl::unexpected(std::move(body.error()));
        return RestCall{"POST", "/api/v1/orders", {}, std::move(*body)};
    }
    if (const auto* cancel = std::get_if<ws_api::req::Cancel>(&request)) {
        if (auto refused = kc::cancel_id_refusal(cancel->client_order_id)) return tl::unexpected(std::move(*refused));
        if (spot) return RestCall{"DELETE", kc::client_spot::cancel_path(cancel->client_order_id), {}, {}};
        return RestCall{"DELETE",
                        kc::client::cancel_path(cancel->client_order_id),
                        {{"symbol", exchange::kucoin::symbol_to_native(cancel->symbol)}},
                        {}};
    }
    return tl::unexpected(ApiError::parse("kucoin orders cannot be amended"));
}

rest_orders::Reply read_reply(bool spot, const ws_api::WsApiRequest& request, const bj::value& data) {
    const auto* place = std::get_if<ws_api::req::Place>(&request);
    if (place == nullptr) return std::optional<primitives::OpenOrder>();  // a cancel's end comes on the stream
    const OrderRequest& o = place->order;
    if (spot) {
        return std::optional<primitives::OpenOrder>(kc::client_spot::parse_order_response(
            data, o.symbol, o.side, o.time_in_force, o.client_order_id, o.price, o.size));
    }
    return std::optional<primitives::OpenOrder>(kc::client::parse_order_response(
        data, o.symbol, o.side, OrderType::Limit, o.time_in_force, o.price, o.size, o.reduce_only, o.client_order_id));
}

}  // namespace

std::shared_ptr<rest_orders::RestVenue> rest_venue(std::shared_ptr<const KucoinClient> client, bool spot) {
    auto v = std::make_shared<rest_orders::RestVenue>();
    v->build = [spot](const ws_api::WsApiRequest& r) { return build_call(spot, r); };
    v->send = [client](RestCall call) { return send_call(client, std::move(call)); };
    v->read = [spot](const ws_api::WsApiRequest& r, const bj::value& data) { return read_reply(spot, r, data); };
    v->amends = false;
    return v;
}

KucoinAdapter make(KucoinClient client, bool spot, SharedSymbols symbols, events::EventSender events,
                   asio::any_io_executor runtime, const ApiSettings& settings) {
    auto venue = rest_venue(std::make_shared<const KucoinClient>(client), spot);
    rest_orders::RestOrderPath orders(runtime, events, std::move(venue));
    KucoinAdapter adapter{spot,
                         std::move(client),
                         runtime,
                         symbols ? std::move(symbols) : make_shared_symbols(),
                         std::move(events),
                         Admission(settings),
                         std::move(orders)};
    // Every new order and cancel waits out a hold of the host its queries go to.
    adapter.admission.host = adapter.client.base_url;
    return adapter;
}

KucoinAdapter new_futures(credential::KucoinCredential credential, events::EventSender events,
                          asio::any_io_executor runtime, const ApiSettings& settings) {
    auto client = KucoinClient::new_futures(runtime, std::move(credential));
    return make(std::move(client), false, make_shared_symbols(), std::move(events), std::move(runtime), settings);
}

KucoinAdapter new_spot(credential::KucoinCredential credential, SharedSymbols symbols, events::EventSender events,
                       asio::any_io_executor runtime, const ApiSettings& settings) {
    auto client = KucoinClient::new_spot(runtime, std::move(credential));
    return make(std::move(client), true, std::move(symbols), std::move(events), std::move(runtime), settings);
}

bool submit_order(KucoinAdapter& a, OrderRequest request) { return a.orders.submit_order(a.admission, std::move(request)); }

bool submit_cancel(KucoinAdapter& a, Symbol symbol, std::string client_order_id) {
    return a.orders.submit_cancel(a.admission, std::move(symbol), std::move(client_order_id));
}

bool submit_amend(KucoinAdapter& a, const OrderRequest& request) { return a.orders.submit_amend(a.admission, request); }

void refresh_account(KucoinAdapter& a) {
    if (poll_held(a.admission, a.client.base_url)) return;
    if (a.spot) {
        runtime::spawn_poll(a.runtime, get_spot_account(a.client, a.symbols->snapshot(), a.events));
        return;
    }
    runtime::spawn_poll(a.runtime, get_account_balances(a.client, a.events));
    runtime::spawn_poll(a.runtime, get_positions(a.client, a.events));
}

void refresh_open_orders(KucoinAdapter& a) {
    if (poll_held(a.admission, a.client.base_url)) return;
    runtime::spawn_poll(a.runtime, get_open_orders(a.client, a.spot, a.events));
}

void refresh_instruments(KucoinAdapter& a) {
    spawn_after_backoff(a.runtime, a.admission, a.client.base_url, get_instruments(a.client, a.spot, a.events));
}

void refresh_fee_rates(KucoinAdapter& a, FeeReadPass pass) {
    Symbol symbol{"btc", "usdt"};
    if (a.spot) {
        if (auto traded = a.symbols->snapshot(); !traded.empty()) symbol = std::move(traded.front());
    }
    runtime::spawn_poll(a.runtime, read_fee_rates(std::move(pass), kOpFeeRates,
                                                  get_fee_rates(a.client, a.spot, std::move(symbol)), a.events));
}

void refresh_funding_fees(KucoinAdapter&) {
    log::debug(kLogTarget, "kucoin: funding fee history not implemented; skipping");
}

void set_symbols(KucoinAdapter& a, std::vector<Symbol> symbols) {
    if (a.spot) a.symbols->replace(std::move(symbols));
}

asio::awaitable<void> get_account_balances(KucoinClient client, events::EventSender events) {
    auto balances = co_await kc::client::get_account_overview(client);
    if (send_if_failed(events, kOpAccountBalances, balances)) co_return;
    events.send(ev::BalanceSnapshot{std::move(*balances)});
}

asio::awaitable<void> get_positions(KucoinClient client, events::EventSender events) {
    const std::int64_t asked = runtime::mono_ms();
    auto positions = co_await kc::client::get_positions(client);
    if (send_if_failed(events, kOpPositions, positions)) co_return;
    events.send(ev::PositionSnapshot{std::move(*positions), asked});
}

asio::awaitable<void> get_spot_account(KucoinClient client, std::vector<Symbol> symbols, events::EventSender events) {
    const std::int64_t asked = runtime::mono_ms();
    auto balances = co_await kc::client_spot::get_balances(client, std::move(symbols));
    if (!send_if_failed(events, kOpSpotAccount, balances)) {
        events.send(ev::BalanceSnapshot{std::move(balances->balances)});
        events.send(ev::PositionSnapshot{std::move(balances->positions), asked});
    }
    // Valued on its own: a failed balance read may still leave a value to report.
    auto nav = co_await kc::client_spot::get_spot_account_state(client);
    if (nav) events.send(ev::TotalEquityUpdate{*nav});
}

asio::awaitable<void> get_open_orders(KucoinClient client, bool spot, events::EventSender events) {
    OpenOrdersResult orders;
    if (spot) {
        orders = co_await kc::client_spot::get_open_orders(client);
    } else {
        orders = co_await kc::client::get_open_orders(client);
    }
    reply_open_orders(events, std::move(orders));
}

asio::awaitable<void> get_instruments(KucoinClient client, bool spot, events::EventSender events) {
    InstrumentsResult instruments;
    if (spot) {
        instruments = co_await kc::client_spot::get_symbols(client);
    } else {
        instruments = co_await kc::client::get_contracts(client);
    }
    reply_contracts(events, std::move(instruments));
}

asio::awaitable<primitives::ApiResult<primitives::FeeRate>> get_fee_rates(KucoinClient client, bool spot,
                                                                        Symbol symbol) {
    co_return co_await kc::client::get_trade_fees(client, spot, std::move(symbol));
}

OrderLookupSource order_lookup_source(const KucoinAdapter& a) {
    auto source = lookup_source_of(a, a.client.base_url, [client = a.client, spot = a.is_spot()](const Symbol& s, const std::string& id) {
        return corvanite::kucoin::get_order(client, s, spot, id);
    });
    // The fill lists name only the order id: asked by it, the order names its clientOid.
    source.look_up_by_id = lookup_call([client = a.client, spot = a.is_spot()](const Symbol& s, const std::string& id) {
        return corvanite::kucoin::get_order_by_id(client, s, spot, id);
    });
    return source;
}

}  // namespace corvanite::api_module::kucoin
