#include "executor/api_module/kraken_spot.hpp"

#include <utility>

#include <boost/json/value.hpp>

#include "exchange_lib/api/kraken/endpoints.hpp"
#include "exchange_lib/api/kraken/lookup.hpp"
#include "exchange_lib/api/order_validity.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/runtime/task.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "exchange_lib/ws_api/replies.hpp"
#include "executor/api_module/duty.hpp"
#include "executor/api_module/lookup_call.hpp"
#include "executor/api_module/order_lookup.hpp"

namespace corvanite::api_module::kraken_spot {

namespace asio = boost::asio;
namespace rest = corvanite::kraken;
namespace ev = events::ev;
using primitives::ApiError;
using primitives::ApiResult;
using rest_orders::order_reply;
using rest_orders::Reply;
using rest_orders::RestCall;

namespace {

constexpr std::string_view kLogTarget = "executor::api_module::kraken_spot";

// The matching engine refuses an order request it would take up after this.
std::int64_t deadline() { return utils::now_ms() + api::order_validity::kKrakenSpotMs; }

}  // namespace

std::shared_ptr<const rest_orders::RestVenue> order_venue(KrakenSpotClient client) {
    auto venue = std::make_shared<rest_orders::RestVenue>();
    venue->amends = true;
    // The call's path is the private method's name; its form text after the nonce is written
    // in place and travels in `body`.
    venue->build = [](const ws_api::WsApiRequest& r) -> ApiResult<RestCall> {
        if (const auto* place = std::get_if<ws_api::req::Place>(&r)) {
            const auto& o = place->order;
            auto form = rest::client_spot::add_order_form(o.symbol, o.side, o.size, o.price, o.time_in_force,
                                                          o.client_order_id, o.reduce_only, deadline());
            if (!form) return tl::unexpected(std::move(form.error()));
            return RestCall{"POST", "AddOrder", {}, std::move(*form)};
        }
        if (const auto* modify = std::get_if<ws_api::req::Modify>(&r)) {
            const auto& o = modify->order;
            auto form = rest::client_spot::amend_order_form(o.client_order_id, o.size, o.price, deadline());
            if (!form) return tl::unexpected(std::move(form.error()));
            return RestCall{"POST", "AmendOrder", {}, std::move(*form)};
        }
        const auto& cancel = std::get<ws_api::req::Cancel>(r);
        return RestCall{"POST", "CancelOrder", {}, rest::client_spot::cancel_order_form(cancel.client_order_id)};
    };
    venue->send = [client = std::move(client)](RestCall call) -> asio::awaitable<ApiResult<boost::json::value>> {
        // A coroutine itself, so that the method name lives as long as the request.
        co_return co_await rest::client_spot::private_form_request(client, call.path, std::move(call.body), call.pass);
    };
    venue->read = [](const ws_api::WsApiRequest& r, const boost::json::value& doc) -> Reply {
        if (const auto* place = std::get_if<ws_api::req::Place>(&r)) {
            const auto& o = place->order;
            return order_reply(
                rest::parsers_spot::parse_add_order(doc, o.symbol, o.side, o.client_order_id, o.size, o.price));
        }
        if (const auto* modify = std::get_if<ws_api::req::Modify>(&r)) {
            const auto& o = modify->order;
            return order_reply(
                rest::parsers_spot::parse_amend_order(doc, o.symbol, o.side, o.client_order_id, o.size, o.price));
        }
        const auto& cancel = std::get<ws_api::req::Cancel>(r);
        return order_reply(rest::parsers_spot::parse_cancel_order(doc, cancel.symbol, cancel.client_order_id));
    };
    return venue;
}

KrakenSpotAdapter new_adapter(KrakenSpotClient client, AssetMap assets, SharedSymbols symbols,
                              events::EventSender events, asio::any_io_executor runtime) {
    rest_orders::RestOrderPath orders(runtime, events, order_venue(client));
    KrakenSpotAdapter adapter{std::move(client),
                             std::move(runtime),
                             std::move(assets),
                             symbols ? std::move(symbols) : make_shared_symbols(),
                             std::move(events),
                             Admission(kLimit10s, kLimit60s),
                             std::move(orders)};
    // Every new order and cancel waits out a hold of the host its queries go to.
    adapter.admission.host = adapter.client.base_url;
    return adapter;
}

bool submit_order(KrakenSpotAdapter& a, OrderRequest request) {
    return a.orders.submit_order(a.admission, std::move(request));
}

bool submit_cancel(KrakenSpotAdapter& a, Symbol symbol, std::string client_order_id) {
    return a.orders.submit_cancel(a.admission, std::move(symbol), std::move(client_order_id));
}

bool submit_amend(KrakenSpotAdapter& a, const OrderRequest& request) {
    return a.orders.submit_amend(a.admission, request);
}

void refresh_account(KrakenSpotAdapter& a) {
    if (poll_held(a.admission, a.client.base_url)) return;
    runtime::spawn_poll(a.runtime, get_spot_account_state(a.client, a.assets, a.symbols->snapshot(), a.events));
}

void refresh_instruments(KrakenSpotAdapter& a) {
    spawn_after_backoff(a.runtime, a.admission, a.client.base_url, get_asset_pairs(a.client, a.events));
}

void refresh_funding_fees(KrakenSpotAdapter&, std::int64_t, std::int64_t) {
    log::debug(kLogTarget, "kraken spot: no funding fees; skipping");
}

void set_symbols(KrakenSpotAdapter& a, std::vector<Symbol> symbols) { a.symbols->replace(std::move(symbols)); }

asio::awaitable<void> get_spot_account_state(KrakenSpotClient client, AssetMap assets, std::vector<Symbol> symbols,
                                             events::EventSender events) {
    const std::int64_t asked = runtime::mono_ms();
    auto balances = co_await rest::client_spot::get_balances(client, assets, std::move(symbols));
    if (!send_if_failed(events, kOpAccountState, balances)) {
        events.send(ev::BalanceSnapshot{std::move(balances->balances)});
        events.send(ev::PositionSnapshot{std::move(balances->positions), asked});
    }
    // The account value is tried even when the balances failed; its own failure is only a WARN.
    auto nav = co_await rest::client_spot::get_spot_account_state(client);
    if (nav) events.send(ev::TotalEquityUpdate{*nav});
}

asio::awaitable<void> get_asset_pairs(KrakenSpotClient client, events::EventSender events) {
    auto pairs = co_await rest::client_spot::get_asset_pairs(client);
    if (pairs && pairs->empty()) pairs = tl::unexpected(ApiError::parse("AssetPairs answer lists no pair"));
    if (send_if_failed(events, kOpAssetPairs, pairs)) co_return;
    events.send(ev::InstrumentInfoSnapshot{std::move(*pairs)});
}

OrderLookupSource order_lookup_source(const KrakenSpotAdapter& a) {
    auto source = lookup_source_of(a, a.client.base_url, [client = a.client](const Symbol& s, const std::string& id) {
        return rest::client_spot::get_order(client, s, id);
    });
    // TradesHistory names only the txid: asked by it, QueryOrders names the cl_ord_id.
    source.look_up_by_id = lookup_call([client = a.client](const Symbol& s, const std::string& id) {
        return rest::client_spot::get_order_by_id(client, s, id);
    });
    return source;
}

}  // namespace corvanite::api_module::kraken_spot
