#include "executor/api_module/okx.hpp"

#include <memory>
#include <utility>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/okx/order_lookup.hpp"
#include "exchange_lib/json_text/frame_writer.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"
#include "exchange_lib/runtime/task.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "exchange_lib/ws_api/okx/replies.hpp"
#include "exchange_lib/ws_api/okx/session.hpp"
#include "executor/api_module/okx_queries.hpp"
#include "executor/api_module/duty.hpp"
#include "executor/api_module/fee_reads.hpp"
#include "executor/api_module/order_lookup.hpp"

namespace corvanite::api_module::okx {

namespace asio = boost::asio;
namespace bj = boost::json;
using primitives::ApiError;
using primitives::ApiResult;
using rest_orders::RestCall;

namespace {

// Holds the client for the whole call: the sender reads its credential while it runs.
asio::awaitable<ApiResult<bj::value>> send_call(std::shared_ptr<const OkxClient> client, RestCall call) {
    auto op = corvanite::okx::send_order_request(*client, std::move(call.method), std::move(call.path),
                                                 std::move(call.body), call.pass);
    co_return co_await std::move(op);
}

}  // namespace

std::shared_ptr<rest_orders::RestVenue> cancel_venue(std::shared_ptr<const OkxClient> client, InstrumentKind kind) {
    auto v = std::make_shared<rest_orders::RestVenue>();
    v->build = [kind](const ws_api::WsApiRequest& r) -> ApiResult<RestCall> {
        const auto* cancel = std::get_if<ws_api::req::Cancel>(&r);
        if (cancel == nullptr) return tl::unexpected(rest_orders::cancel_only(r));
        std::string body;
        json_text::frame::Out(body)
            .lit("{")
            .text_member("instId", exchange::okx::symbol_to_native(cancel->symbol, kind), true)
            .text_member("clOrdId", cancel->client_order_id)
            .lit("}");
        return RestCall{"POST", "/api/v5/trade/cancel-order", {}, std::move(body)};
    };
    v->send = [client](RestCall call) { return send_call(client, std::move(call)); };
    // Read as the order-entry connection reads its cancel's reply: an accepted cancel gives no
    // event (the order's end is the private stream's or the order list's to tell).
    v->read = [](const ws_api::WsApiRequest&, const bj::value& data) -> rest_orders::Reply {
        const bj::object* envelope = data.if_object();
        if (envelope == nullptr) return tl::unexpected(ApiError::parse("cancel-order: expected JSON object"));
        if (auto refused = ws_api::okx::parse_order_reply(*envelope)) return tl::unexpected(std::move(*refused));
        return std::optional<primitives::OpenOrder>();
    };
    return v;
}

namespace {

OkxAdapter make(credential::OkxCredential credential, SharedSymbols symbols, events::EventSender events,
                asio::any_io_executor runtime, const ApiSettings& settings, ws_api::okx::InstIdCodeMap codes, bool demo,
                InstrumentKind kind) {
    OkxClient client = demo ? OkxClient::create_demo(runtime, credential) : OkxClient::create(runtime, credential);
    auto shared_codes = std::make_shared<ws_api::okx::InstIdCodes>(std::move(codes));
    ws_api::WsApiPool pool(runtime, settings.connection_count, events,
                           ws_api::okx::factory(ws_api::okx::SessionConfig{std::move(credential), shared_codes,
                                                                          /*colocation=*/false, demo, kind}));
    // A cancel no order-entry connection can take goes over the REST cancel.
    pool.set_cancel_road(
        rest_orders::cancel_road(runtime, events, cancel_venue(std::make_shared<const OkxClient>(client), kind)));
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
    a.ws_pool.cancel_order(std::move(symbol), std::move(client_order_id), a.admission.host_pass());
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

void refresh_instruments(OkxAdapter& a) {
    spawn_after_backoff(a.runtime, a.admission, a.client.base_url,
                        get_instruments(a.client, a.kind, a.inst_id_codes, a.events));
}

void refresh_fee_rates(OkxAdapter& a, FeeReadPass pass) {
    spawn_after_backoff(a.runtime, a.admission, a.client.base_url,
                        read_fee_rates(std::move(pass), kOpFeeRates, get_fee_rates(a.client, a.kind), a.events));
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

OrderLookupSource order_lookup_source(const OkxAdapter& a) {
    return lookup_source_of(a, a.client.base_url, [client = a.client, kind = a.kind](const Symbol& s, const std::string& id) {
        return corvanite::okx::client::query_order(client, s, kind, id);
    });
}

}  // namespace corvanite::api_module::okx
