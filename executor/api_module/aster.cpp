#include "executor/api_module/aster.hpp"

#include <utility>

#include <boost/json/value.hpp>

#include "exchange_lib/log/log.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/runtime/task.hpp"
#include "exchange_lib/ws_api/replies.hpp"
#include "executor/api_module/duty.hpp"
#include "executor/api_module/fill_sources.hpp"
#include "executor/api_module/lookup_call.hpp"
#include "executor/api_module/order_lookup.hpp"
#include "exchange_lib/runtime/timer.hpp"

namespace corvanite::api_module::aster {

namespace asio = boost::asio;
namespace rest = corvanite::aster::rest;
namespace ev = events::ev;
using primitives::ApiError;
using primitives::ApiResult;
using rest_orders::order_reply;
using rest_orders::Reply;
using rest_orders::RestCall;

namespace {

constexpr std::string_view kLogTarget = "executor::api_module::aster";

}  // namespace

FillSource fill_source(const AsterAdapter& a) {
    return per_symbol_source(a, a.base_url(), [client = a.client](const Symbol& s, std::int64_t since) {
        return rest::get_user_trades(client, s, since);
    });
}

std::string AsterAdapter::base_url() const {
    return is_spot() ? corvanite::aster::spot_base_url(std::get<2>(client).testnet)
                     : corvanite::aster::futures_base_url(client.index() == 0 ? std::get<0>(client).testnet
                                                                              : std::get<1>(client).testnet);
}

std::shared_ptr<const rest_orders::RestVenue> order_venue(AsterClientKind client) {
    auto venue = std::make_shared<rest_orders::RestVenue>();
    venue->amends = false;
    const bool spot = client.index() == 2;
    // The call's query text is written in place and travels in `body`; send signs and sends it.
    venue->build = [spot](const ws_api::WsApiRequest& r) -> ApiResult<RestCall> {
        if (const auto* place = std::get_if<ws_api::req::Place>(&r)) {
            auto query = rest::place_query(place->order, spot);
            if (!query) return tl::unexpected(std::move(query.error()));
            return RestCall{"POST", "order", {}, std::move(*query)};
        }
        if (std::holds_alternative<ws_api::req::Modify>(r)) {
            return tl::unexpected(ApiError::api(0, "aster does not amend orders"));
        }
        const auto& cancel = std::get<ws_api::req::Cancel>(r);
        return RestCall{"DELETE", "order", {}, rest::cancel_query(cancel.symbol, cancel.client_order_id)};
    };
    venue->send = [client = std::move(client)](RestCall call) -> asio::awaitable<ApiResult<boost::json::value>> {
        return rest::order_query_call(client, std::move(call.method), std::move(call.body), call.pass);
    };
    venue->read = [](const ws_api::WsApiRequest&, const boost::json::value& doc) -> Reply {
        return order_reply(corvanite::aster::parsers::parse_order_reply(doc));
    };
    return venue;
}

AsterAdapter new_adapter(AsterClientKind client, SharedSymbols symbols, events::EventSender events,
                         asio::any_io_executor runtime) {
    if (!symbols) symbols = make_shared_symbols();
    rest_orders::RestOrderPath orders(runtime, events, order_venue(client));
    AsterAdapter adapter{std::move(client), std::move(runtime), std::move(symbols), std::move(events),
                        Admission(kLimit10s, kLimit60s), std::move(orders)};
    // Every new order and cancel waits out a hold of the host its queries go to.
    adapter.admission.host = adapter.base_url();
    return adapter;
}

bool submit_order(AsterAdapter& a, OrderRequest request) { return a.orders.submit_order(a.admission, std::move(request)); }

bool submit_cancel(AsterAdapter& a, Symbol symbol, std::string client_order_id) {
    return a.orders.submit_cancel(a.admission, std::move(symbol), std::move(client_order_id));
}

bool submit_amend(AsterAdapter& a, const OrderRequest& request) { return a.orders.submit_amend(a.admission, request); }

void set_symbols(AsterAdapter& a, std::vector<Symbol> symbols) {
    if (!a.is_spot()) return;
    a.symbols->replace(std::move(symbols));
}

void refresh_account(AsterAdapter& a) {
    if (poll_held(a.admission, a.base_url())) return;
    std::vector<Symbol> traded;
    if (a.is_spot()) traded = a.symbols->snapshot();
    runtime::spawn_poll(a.runtime, get_account(a.client, std::move(traded), a.events));
}

void refresh_open_orders(AsterAdapter& a) {
    if (poll_held(a.admission, a.base_url())) return;
    runtime::spawn_poll(a.runtime, get_open_orders(a.client, a.events));
}

void refresh_instruments(AsterAdapter& a) {
    spawn_after_backoff(a.runtime, a.admission, a.base_url(), get_instruments(a.client, a.events));
}

void refresh_funding_fees(AsterAdapter&, std::int64_t, std::int64_t) {
    log::debug(kLogTarget, "aster: funding fee history not implemented; skipping");
}

corvanite::aster::PositionMap value_in_usdt(const corvanite::aster::BalanceMap& balances,
                                            const std::vector<Symbol>& symbols) {
    corvanite::aster::PositionMap out;
    for (const Symbol& s : symbols) {
        auto it = balances.find(s.base);
        if (it == balances.end() || it->second.amount == 0.0) continue;
        out.insert_or_assign(s, primitives::Position{it->second.amount, 0.0, it->second.update_ts_ms});
    }
    return out;
}

asio::awaitable<void> get_account(AsterClientKind client, std::vector<Symbol> traded_symbols,
                                  events::EventSender events) {
    const std::int64_t asked = runtime::mono_ms();
    auto account = co_await rest::get_account(client);
    if (client.index() == 2) {
        if (!send_if_failed(events, kOpAccount, account)) {
            auto positions = value_in_usdt(account->balances, traded_symbols);
            events.send(ev::BalanceSnapshot{std::move(account->balances)});
            events.send(ev::PositionSnapshot{std::move(positions), asked});
        }
        auto nav = co_await rest::get_spot_account_state(client);
        if (nav) events.send(ev::TotalEquityUpdate{*nav});
        co_return;
    }
    if (!send_if_failed(events, kOpAccount, account)) {
        const double ratio =
            account->total_margin_balance > 0.0 ? account->total_maint_margin / account->total_margin_balance : 0.0;
        events.send(ev::BalanceSnapshot{std::move(account->balances)});
        events.send(ev::MarginInfoSnapshot{primitives::MarginInfo{ratio}});
    }
    auto positions = co_await rest::get_position_risk(client);
    if (send_if_failed(events, kOpPositions, positions)) co_return;
    events.send(ev::PositionSnapshot{std::move(*positions), asked});
}

asio::awaitable<void> get_open_orders(AsterClientKind client, events::EventSender events) {
    auto orders = co_await rest::get_open_orders(client);
    if (send_if_failed(events, kOpOpenOrders, orders)) co_return;
    events.send(ev::OpenOrdersSnapshot{std::move(*orders)});
}

asio::awaitable<void> get_instruments(AsterClientKind client, events::EventSender events) {
    auto instruments = co_await rest::get_exchange_info(client);
    if (instruments && instruments->empty()) {
        instruments = tl::unexpected(ApiError::parse("exchange information lists no instrument"));
    }
    if (send_if_failed(events, kOpInstruments, instruments)) co_return;
    events.send(ev::InstrumentInfoSnapshot{std::move(*instruments)});
}

OrderLookupSource order_lookup_source(const AsterAdapter& a) {
    auto source = lookup_source_of(a, a.base_url(), [client = a.client](const Symbol& s, const std::string& id) {
        return rest::query_order(client, s, id);
    });
    // The trade list names only the order id: asked by it, the order endpoint names the client id.
    source.look_up_by_id = lookup_call([client = a.client](const Symbol& s, const std::string& id) {
        return rest::query_order_by_id(client, s, id);
    });
    return source;
}

}  // namespace corvanite::api_module::aster
