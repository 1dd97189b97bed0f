#include "executor/api_module/gateio.hpp"

#include <memory>
#include <utility>

#include <boost/json/value.hpp>

#include "exchange_lib/api/gateio/orders.hpp"
#include "exchange_lib/runtime/task.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "exchange_lib/ws_api/gateio/session.hpp"
#include "executor/api_module/duty.hpp"
#include "executor/api_module/fee_reads.hpp"
#include "executor/api_module/gateio_queries.hpp"
#include "executor/api_module/rest_orders.hpp"
#include "executor/api_module/order_lookup.hpp"

namespace corvanite::api_module::gateio {

namespace asio = boost::asio;
namespace bj = boost::json;
namespace gio = corvanite::gateio;
using primitives::ApiResult;
using rest_orders::RestCall;

namespace {

// Holds the client for the whole call: the sender reads its credential while it runs.
asio::awaitable<ApiResult<bj::value>> send_call(std::shared_ptr<const GateioClient> client, RestCall call) {
    auto op = gio::send_request(*client, std::move(call.method), std::move(call.path), std::move(call.query),
                                std::nullopt, client->credential_ptr(), call.pass);
    co_return co_await std::move(op);
}

}  // namespace

std::shared_ptr<rest_orders::RestVenue> cancel_venue(std::shared_ptr<const GateioClient> client, bool spot) {
    auto v = std::make_shared<rest_orders::RestVenue>();
    v->build = [spot](const ws_api::WsApiRequest& r) -> ApiResult<RestCall> {
        const auto* cancel = std::get_if<ws_api::req::Cancel>(&r);
        if (cancel == nullptr) return tl::unexpected(rest_orders::cancel_only(r));
        auto call = spot ? gio::orders::spot_cancel(cancel->symbol, cancel->client_order_id, "spot")
                         : gio::orders::futures_cancel(cancel->client_order_id);
        return RestCall{std::move(call.method), std::move(call.path), std::move(call.query), {}};
    };
    v->send = [client](RestCall call) { return send_call(client, std::move(call)); };
    v->read = [spot](const ws_api::WsApiRequest& r, const bj::value& data) -> rest_orders::Reply {
        if (spot) return rest_orders::order_reply(gio::orders::read_spot_cancel(data, ws_api::symbol(r)));
        return rest_orders::order_reply(gio::orders::read_futures_cancel(data));
    };
    return v;
}

namespace {

GateioAdapter make(credential::GateioCredential credential, SharedSymbols symbols, events::EventSender events,
                   asio::any_io_executor runtime, const ApiSettings& settings, bool testnet, bool spot) {
    GateioClient client = spot ? (testnet ? GateioClient::new_spot_testnet(runtime, credential)
                                          : GateioClient::new_spot(runtime, credential))
                               : (testnet ? GateioClient::new_futures_testnet(runtime, credential)
                                          : GateioClient::new_futures(runtime, credential));
    std::optional<std::string> account;
    if (spot) account = "spot";
    ws_api::WsApiPool pool(runtime, settings.connection_count, events,
                           ws_api::gateio::factory(ws_api::gateio::SessionConfig{std::move(credential), account, testnet}));
    // A cancel no order-entry connection can take goes over the venue's REST cancel.
    pool.set_cancel_road(
        rest_orders::cancel_road(runtime, events, cancel_venue(std::make_shared<const GateioClient>(client), spot)));
    GateioAdapter adapter{std::move(client), std::move(runtime), std::move(pool), std::move(symbols),
                         std::move(events), Admission(settings), spot};
    // Every new order and cancel waits out a hold of the host its queries go to.
    adapter.admission.host = adapter.client.base_url;
    return adapter;
}

}  // namespace

GateioAdapter new_futures(credential::GateioCredential credential, events::EventSender events,
                          asio::any_io_executor runtime, const ApiSettings& settings, bool testnet) {
    return make(std::move(credential), make_shared_symbols(), std::move(events), std::move(runtime), settings, testnet,
                false);
}

GateioAdapter new_spot(credential::GateioCredential credential, SharedSymbols symbols, events::EventSender events,
                       asio::any_io_executor runtime, const ApiSettings& settings, bool testnet) {
    return make(std::move(credential), symbols ? std::move(symbols) : make_shared_symbols(), std::move(events),
                std::move(runtime), settings, testnet, true);
}

bool submit_order(GateioAdapter& a, OrderRequest request) {
    if (!a.admission.admit_order(request.reduce_only, utils::now_ms)) return false;
    a.ws_pool.place_order(std::move(request));
    return true;
}

bool submit_cancel(GateioAdapter& a, Symbol symbol, std::string client_order_id) {
    if (!a.admission.admit_cancel(utils::now_ms())) return false;
    a.ws_pool.cancel_order(std::move(symbol), std::move(client_order_id), a.admission.host_pass());
    return true;
}

bool submit_amend(GateioAdapter& a, const OrderRequest& request) {
    if (!a.admission.admit_order(request.reduce_only, utils::now_ms)) return false;
    a.ws_pool.modify_order(request);
    return true;
}

void refresh_account(GateioAdapter& a) {
    if (poll_held(a.admission, a.client.base_url)) return;
    if (a.is_spot()) {
        runtime::spawn_poll(a.runtime, get_spot_account(a.client, a.symbols->snapshot(), a.events));
        return;
    }
    runtime::spawn_poll(a.runtime, get_account_balances(a.client, a.events));
    runtime::spawn_poll(a.runtime, get_positions(a.client, a.events));
}

void refresh_instruments(GateioAdapter& a) {
    if (a.is_spot()) {
        spawn_after_backoff(a.runtime, a.admission, a.client.base_url, get_spot_instruments(a.client, a.events));
    } else {
        spawn_after_backoff(a.runtime, a.admission, a.client.base_url, get_instruments(a.client, a.events));
    }
}

void refresh_fee_rates(GateioAdapter& a, FeeReadPass pass) {
    if (a.is_spot()) return;
    spawn_after_backoff(a.runtime, a.admission, a.client.base_url,
                        read_fee_rates(std::move(pass), kOpFeeRates, get_fee_rates(a.client), a.events));
}

void set_symbols(GateioAdapter& a, std::vector<Symbol> symbols) {
    if (!a.is_spot()) return;
    a.symbols->replace(std::move(symbols));
}

OrderLookupSource order_lookup_source(const GateioAdapter& a) {
    if (a.is_spot()) {
        return lookup_source_of(a, a.client.base_url, [client = a.client](const Symbol& s, const std::string& id) {
            return gio::orders::look_up_spot(client, s, id);
        });
    }
    return lookup_source_of(a, a.client.base_url, [client = a.client](const Symbol&, const std::string& id) {
        return gio::orders::look_up_futures(client, id);
    });
}

}  // namespace corvanite::api_module::gateio
