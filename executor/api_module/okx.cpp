#include "executor/api_module/okx.hpp"

#include <memory>
#include <utility>

#include "exchange_lib/runtime/task.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "exchange_lib/ws_api/okx/session.hpp"
#include "executor/api_module/okx_queries.hpp"
#include "executor/api_module/duty.hpp"

namespace corvanite::api_module::okx {

namespace asio = boost::asio;

namespace {

OkxAdapter make(credential::OkxCredential credential, SharedSymbols symbols, events::EventSender events,
                asio::any_io_executor runtime, const ApiSettings& settings, ws_api::okx::InstIdCodeMap codes, bool demo,
                InstrumentKind kind) {
    OkxClient client = demo ? OkxClient::create_demo(runtime, credential) : OkxClient::create(runtime, credential);
    auto shared_codes = std::make_shared<ws_api::okx::InstIdCodes>(std::move(codes));
    ws_api::WsApiPool pool(runtime, settings.connection_count, events,
                           ws_api::okx::factory(ws_api::okx::SessionConfig{std::move(credential), shared_codes,
                                                                          /*colocation=*/false, demo, kind}));
    OkxAdapter adapter{std::move(client),   std::move(runtime), std::move(pool),     std::move(shared_codes),
                      std::move(symbols),  std::move(events),  Admission(settings), kind};
    // Every new order and cancel waits out a hold of the host its queries go to.
    adapter.admission.host = adapter.client.base_url;
    return adapter;
}

}  // namespace

OkxAdapter new_swap(credential::OkxCredential credential, events::EventSender events, asio::any_io_executor runtime,
                    const ApiSettings& settings, ws_api::okx::InstIdCodeMap codes, bool demo) {
    return make(std::move(credential), make_shared_symbols(), std::move(events), std::move(runtime), settings,
                std::move(codes), demo, InstrumentKind::Swap);
}

OkxAdapter new_spot(credential::OkxCredential credential, SharedSymbols symbols, events::EventSender events,
                    asio::any_io_executor runtime, const ApiSettings& settings, ws_api::okx::InstIdCodeMap codes,
                    bool demo) {
    return make(std::move(credential), symbols ? std::move(symbols) : make_shared_symbols(), std::move(events),
                std::move(runtime), settings, std::move(codes), demo, InstrumentKind::Spot);
}

bool submit_order(OkxAdapter& a, OrderRequest request) {
    if (!a.admission.admit_order(request.reduce_only, utils::now_ms)) return false;
    a.ws_pool.place_order(std::move(request));
    return true;
}

bool submit_cancel(OkxAdapter& a, Symbol symbol, std::string client_order_id) {
    if (!a.admission.admit_cancel(utils::now_ms())) return false;
    a.ws_pool.cancel_order(std::move(symbol), std::move(client_order_id));
    return true;
}

bool submit_amend(OkxAdapter& a, const OrderRequest& request) {
    if (!a.admission.admit_order(request.reduce_only, utils::now_ms)) return false;
    a.ws_pool.modify_order(request);
    return true;
}

void refresh_account(OkxAdapter& a) {
    if (poll_held(a.admission, a.client.base_url)) return;
    if (a.is_spot()) {
        runtime::spawn_poll(a.runtime, get_spot_account(a.client, a.symbols->snapshot(), a.events));
        return;
    }
    runtime::spawn_poll(a.runtime, get_balance_info(a.client, a.events));
    runtime::spawn_poll(a.runtime, get_positions(a.client, a.kind, a.events));
}

void refresh_open_orders(OkxAdapter& a) {
    if (poll_held(a.admission, a.client.base_url)) return;
    runtime::spawn_poll(a.runtime, get_open_orders(a.client, a.kind, a.events));
}

void refresh_instruments(OkxAdapter& a) {
    spawn_after_backoff(a.runtime, a.admission, a.client.base_url,
                        get_instruments(a.client, a.kind, a.inst_id_codes, a.events));
}

void refresh_fee_rates(OkxAdapter& a) {
    spawn_after_backoff(a.runtime, a.admission, a.client.base_url, get_fee_rates(a.client, a.kind, a.events));
}

void refresh_funding_fees(OkxAdapter& a, std::int64_t start_ms, std::int64_t end_ms) {
    if (a.is_spot()) return;
    spawn_after_backoff(a.runtime, a.admission, a.client.base_url,
                        get_funding_fee_history(a.client, start_ms, end_ms, a.events));
}

void set_symbols(OkxAdapter& a, std::vector<Symbol> symbols) {
    if (!a.is_spot()) return;
    a.symbols->replace(std::move(symbols));
}

}  // namespace corvanite::api_module::okx
