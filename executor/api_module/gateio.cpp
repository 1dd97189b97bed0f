#include "executor/api_module/gateio.hpp"

#include <memory>
#include <utility>

#include "exchange_lib/runtime/task.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "exchange_lib/ws_api/gateio/session.hpp"
#include "executor/api_module/duty.hpp"
#include "executor/api_module/gateio_queries.hpp"

namespace corvanite::api_module::gateio {

namespace asio = boost::asio;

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
    a.ws_pool.cancel_order(std::move(symbol), std::move(client_order_id));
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

void refresh_open_orders(GateioAdapter& a) {
    if (poll_held(a.admission, a.client.base_url)) return;
    if (a.is_spot()) {
        runtime::spawn_poll(a.runtime, get_spot_open_orders(a.client, a.events));
    } else {
        runtime::spawn_poll(a.runtime, get_open_orders(a.client, a.events));
    }
}

void refresh_instruments(GateioAdapter& a) {
    if (a.is_spot()) {
        spawn_after_backoff(a.runtime, a.admission, a.client.base_url, get_spot_instruments(a.client, a.events));
    } else {
        spawn_after_backoff(a.runtime, a.admission, a.client.base_url, get_instruments(a.client, a.events));
    }
}

void refresh_fee_rates(GateioAdapter& a) {
    if (a.is_spot()) return;
    spawn_after_backoff(a.runtime, a.admission, a.client.base_url, get_fee_rates(a.client, a.events));
}

void set_symbols(GateioAdapter& a, std::vector<Symbol> symbols) {
    if (!a.is_spot()) return;
    a.symbols->replace(std::move(symbols));
}

}  // namespace corvanite::api_module::gateio
