#include "executor/api_module/bybit.hpp"

#include <memory>
#include <utility>

#include <boost/json/value.hpp>

#include "exchange_lib/api/bybit/order_lookup.hpp"
#include "exchange_lib/json_text/frame_writer.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"
#include "exchange_lib/runtime/task.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "exchange_lib/ws_api/bybit/session.hpp"
#include "executor/api_module/bybit_queries.hpp"
#include "executor/api_module/duty.hpp"
#include "executor/api_module/order_lookup.hpp"

namespace corvanite::api_module::bybit {

namespace asio = boost::asio;
namespace bj = boost::json;
using primitives::ApiResult;
using rest_orders::RestCall;

namespace {

asio::awaitable<ApiResult<bj::value>> send_call(std::shared_ptr<const corvanite::bybit::RestClient> client,
                                                RestCall call) {
    auto op = corvanite::bybit::send_request(client->http, client->base_url, std::move(call.method),
                                             std::move(call.path), {}, std::move(call.body), client->credential_ptr(),
                                             call.pass);
    co_return co_await std::move(op);
}

}  // namespace

std::shared_ptr<rest_orders::RestVenue> cancel_venue(std::shared_ptr<const corvanite::bybit::RestClient> client,
                                                     bool spot) {
    auto v = std::make_shared<rest_orders::RestVenue>();
    v->build = [spot](const ws_api::WsApiRequest& r) -> ApiResult<RestCall> {
        const auto* cancel = std::get_if<ws_api::req::Cancel>(&r);
        if (cancel == nullptr) return tl::unexpected(rest_orders::cancel_only(r));
        std::string body;
        json_text::frame::Out(body)
            .lit("{")
            .text_member("category", spot ? "spot" : "linear", true)
            .text_member("symbol", exchange::bybit::symbol_to_native(cancel->symbol, spot))
            .text_member("orderLinkId", cancel->client_order_id)
            .lit("}");
        return RestCall{"POST", "/v5/order/cancel", {}, std::move(body)};
    };
    v->send = [client](RestCall call) { return send_call(client, std::move(call)); };
    // An accepted cancel names the order only: its end is the private stream's or the order
    // list's to tell, as after the order-entry connection's answer.
    v->read = [](const ws_api::WsApiRequest&, const bj::value&) -> rest_orders::Reply {
        return std::optional<primitives::OpenOrder>();
    };
    return v;
}

namespace {

BybitAdapter make(BybitRest rest, credential::BybitCredential credential, SharedSymbols symbols,
                  events::EventSender events, asio::any_io_executor runtime, const ApiSettings& settings, bool testnet,
                  bool spot) {
    ws_api::WsApiPool pool(runtime, settings.connection_count, events,
                           ws_api::bybit::factory(ws_api::bybit::SessionConfig{std::move(credential), testnet, spot}));
    // A cancel no order-entry connection can take goes over the REST cancel.
    auto client = std::visit(
        [](const auto& c) { return std::make_shared<const corvanite::bybit::RestClient>(c); }, rest);
    pool.set_cancel_road(rest_orders::cancel_road(runtime, events, cancel_venue(std::move(client), spot)));
    BybitAdapter adapter{std::move(rest),    std::move(runtime), std::move(pool),
                        std::move(symbols), std::move(events),  Admission(settings)};
    // Every new order and cancel waits out a hold of the host its queries go to.
    adapter.admission.host = std::visit([](const auto& c) { return c.base_url; }, adapter.rest);
    return adapter;
}

}  // namespace

BybitAdapter new_linear(credential::BybitCredential credential, events::EventSender events,
                        asio::any_io_executor runtime, const ApiSettings& settings, bool testnet) {
    BybitRest rest = testnet ? BybitClient::create_testnet(runtime, credential) : BybitClient::create(runtime, credential);
    return make(std::move(rest), std::move(credential), make_shared_symbols(), std::move(events), std::move(runtime),
                settings, testnet, false);
}

BybitAdapter new_spot(credential::BybitCredential credential, SharedSymbols symbols, events::EventSender events,
                      asio::any_io_executor runtime, const ApiSettings& settings, bool testnet) {
    BybitRest rest = testnet ? BybitSpotClient::create_testnet(runtime, credential)
                             : BybitSpotClient::create(runtime, credential);
    return make(std::move(rest), std::move(credential), symbols ? std::move(symbols) : make_shared_symbols(),
                std::move(events), std::move(runtime), settings, testnet, true);
}

bool submit_order(BybitAdapter& a, OrderRequest request) {
    if (!a.admission.admit_order(request.reduce_only, utils::now_ms)) return false;
    a.ws_pool.place_order(std::move(request));
    return true;
}

bool submit_cancel(BybitAdapter& a, Symbol symbol, std::string client_order_id) {
    if (!a.admission.admit_cancel(utils::now_ms())) return false;
    a.ws_pool.cancel_order(std::move(symbol), std::move(client_order_id), a.admission.host_pass());
    return true;
}

bool submit_amend(BybitAdapter& a, const OrderRequest& request) {
    if (!a.admission.admit_order(request.reduce_only, utils::now_ms)) return false;
    a.ws_pool.modify_order(request);
    return true;
}

namespace {
const std::string& rest_host(const BybitAdapter& a) {
    return std::visit([](const auto& c) -> const std::string& { return c.base_url; }, a.rest);
}
}  // namespace

void refresh_account(BybitAdapter& a) {
    if (poll_held(a.admission, rest_host(a))) return;
    if (const auto* spot = std::get_if<BybitSpotClient>(&a.rest)) {
        runtime::spawn_poll(a.runtime, get_spot_account(*spot, a.symbols->snapshot(), a.events));
        return;
    }
    const auto& linear = std::get<BybitClient>(a.rest);
    runtime::spawn_poll(a.runtime, get_account_balances(linear, a.events));
    runtime::spawn_poll(a.runtime, get_positions(linear, a.events));
}

void refresh_instruments(BybitAdapter& a) {
    if (const auto* spot = std::get_if<BybitSpotClient>(&a.rest)) {
        spawn_after_backoff(a.runtime, a.admission, spot->base_url, get_spot_contracts(*spot, a.events));
        return;
    }
    const auto& linear = std::get<BybitClient>(a.rest);
    spawn_after_backoff(a.runtime, a.admission, linear.base_url, get_contracts(linear, a.events));
}

void refresh_funding_fees(BybitAdapter&, std::int64_t, std::int64_t) {
    log::debug(kLogTarget, "bybit: funding fee history not implemented; skipping");
}

void set_symbols(BybitAdapter& a, std::vector<Symbol> symbols) {
    if (!a.is_spot()) return;
    a.symbols->replace(std::move(symbols));
}

OrderLookupSource order_lookup_source(const BybitAdapter& a) {
    corvanite::bybit::RestClient client =
        std::visit([](const auto& c) -> corvanite::bybit::RestClient { return c; }, a.rest);
    std::string base_url = client.base_url;
    return lookup_source_of(a, std::move(base_url),
                            [client = std::move(client), spot = a.is_spot()](const Symbol& s, const std::string& id) {
                                return corvanite::bybit::query_order(client, s, spot, id);
                            });
}

}  // namespace corvanite::api_module::bybit
