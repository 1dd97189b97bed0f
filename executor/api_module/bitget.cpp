#include "executor/api_module/bitget.hpp"

#include <utility>

#include <boost/json/value.hpp>

#include "exchange_lib/api/bitget/lookup.hpp"
#include "exchange_lib/api/bitget/orders.hpp"
#include "exchange_lib/runtime/task.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "executor/api_module/bitget_queries.hpp"
#include "executor/api_module/duty.hpp"
#include "executor/api_module/lookup_call.hpp"
#include "executor/api_module/order_lookup.hpp"

namespace corvanite::api_module::bitget {

namespace asio = boost::asio;
namespace rest = corvanite::bitget;
using primitives::ApiError;
using primitives::ApiResult;
using primitives::BitgetAccountMode;
using rest_orders::RestCall;

namespace {

// An order answer whose envelope carries no readable code is an unknown outcome, not a refusal.
asio::awaitable<ApiResult<boost::json::value>> send_order_call(BitgetClient client, RestCall call) {
    std::optional<std::string> body;
    if (!call.body.empty()) body = std::move(call.body);
    auto op = rest::send_request(client, std::move(call.method), std::move(call.path), std::move(call.query),
                                 std::move(body), true, call.pass);
    auto result = co_await std::move(op);
    if (!result && result.error().kind() == ApiError::Api && result.error().msg().starts_with("bitget : ")) {
        co_return tl::unexpected(ApiError::parse("order reply without a readable code: " + result.error().msg()));
    }
    co_return result;
}

}  // namespace

BitgetSpotClient BitgetAdapter::spot_client() const {
    BitgetSpotClient c;
    static_cast<BitgetClient&>(c) = client;
    return c;
}

std::shared_ptr<const rest_orders::RestVenue> order_venue(const BitgetClient& client, BitgetClientKind kind) {
    auto venue = std::make_shared<rest_orders::RestVenue>();
    const BitgetAccountMode mode = client.mode;
    const bool spot = kind == BitgetClientKind::Spot;
    const bool uta = mode == BitgetAccountMode::Uta;
    venue->build = [mode, spot, uta](const ws_api::WsApiRequest& r) -> ApiResult<RestCall> {
        if (const auto* place = std::get_if<ws_api::req::Place>(&r)) {
            if (spot) {
                return RestCall{"POST", std::string(uta ? rest::kUtaPlacePath : rest::kClassicSpotPlacePath), {},
                                rest::client_spot::spot_order_body(mode, place->order)};
            }
            return RestCall{"POST", std::string(uta ? rest::kUtaPlacePath : rest::kClassicFuturesPlacePath), {},
                            uta ? rest::client::uta_order_body(place->order) : rest::client::order_body(place->order)};
        }
        if (const auto* cancel = std::get_if<ws_api::req::Cancel>(&r)) {
            if (spot) {
                return RestCall{"POST", std::string(uta ? rest::kUtaCancelPath : rest::kClassicSpotCancelPath), {},
                                rest::client_spot::cancel_body(mode, cancel->symbol, cancel->client_order_id)};
            }
            return RestCall{"POST", std::string(uta ? rest::kUtaCancelPath : rest::kClassicFuturesCancelPath), {},
                            rest::client::cancel_body(mode, cancel->symbol, cancel->client_order_id)};
        }
        return tl::unexpected(ApiError::api(0, "bitget orders cannot be amended"));
    };
    venue->send = [client](RestCall call) { return send_order_call(client, std::move(call)); };
    venue->read = [spot](const ws_api::WsApiRequest& r, const boost::json::value& data) -> rest_orders::Reply {
        const auto* place = std::get_if<ws_api::req::Place>(&r);
        // A cancel's answer is not read: the private stream reports the cancellation.
        if (place == nullptr) return std::optional<primitives::OpenOrder>();
        return std::optional<primitives::OpenOrder>(spot ? rest::client_spot::parse_place_response(data, place->order)
                                                         : rest::client::parse_place_response(data, place->order));
    };
    venue->timeout = std::chrono::duration_cast<runtime::Clock::duration>(rest::kRequestTimeout);
    venue->amends = false;
    return venue;
}

namespace {

BitgetAdapter make(BitgetClient client, BitgetClientKind kind, SharedSymbols symbols, events::EventSender events,
                   asio::any_io_executor runtime, const ApiSettings& settings) {
    rest_orders::RestOrderPath orders(runtime, events, order_venue(client, kind));
    BitgetAdapter adapter{std::move(client),  kind,       std::move(runtime), std::move(symbols),
                         std::move(events),  Admission(settings), std::move(orders)};
    // Every new order and cancel waits out a hold of the host its queries go to.
    adapter.admission.host = adapter.client.base_url;
    return adapter;
}

}  // namespace

BitgetAdapter new_futures(BitgetClient client, events::EventSender events, asio::any_io_executor runtime,
                          const ApiSettings& settings) {
    return make(std::move(client), BitgetClientKind::Futures, make_shared_symbols(), std::move(events),
                std::move(runtime), settings);
}

BitgetAdapter new_spot(BitgetSpotClient client, SharedSymbols symbols, events::EventSender events,
                       asio::any_io_executor runtime, const ApiSettings& settings) {
    return make(static_cast<BitgetClient&&>(std::move(client)), BitgetClientKind::Spot,
                symbols ? std::move(symbols) : make_shared_symbols(), std::move(events), std::move(runtime), settings);
}

bool submit_order(BitgetAdapter& a, OrderRequest request) { return a.orders.submit_order(a.admission, std::move(request)); }

bool submit_cancel(BitgetAdapter& a, Symbol symbol, std::string client_order_id) {
    return a.orders.submit_cancel(a.admission, std::move(symbol), std::move(client_order_id));
}

bool submit_amend(BitgetAdapter& a, const OrderRequest& request) { return a.orders.submit_amend(a.admission, request); }

void refresh_account(BitgetAdapter& a) {
    if (poll_held(a.admission, a.client.base_url)) return;
    if (a.is_spot()) {
        runtime::spawn_poll(a.runtime, get_spot_account(a.spot_client(), a.symbols->snapshot(), a.events));
        return;
    }
    runtime::spawn_poll(a.runtime, get_account_balances(a.client, a.events));
    runtime::spawn_poll(a.runtime, get_positions(a.client, a.events));
}

void refresh_open_orders(BitgetAdapter& a) {
    if (poll_held(a.admission, a.client.base_url)) return;
    if (a.is_spot()) {
        runtime::spawn_poll(a.runtime, get_spot_open_orders(a.spot_client(), a.events));
        return;
    }
    runtime::spawn_poll(a.runtime, get_open_orders(a.client, a.events));
}

void refresh_instruments(BitgetAdapter& a) {
    if (a.is_spot()) {
        spawn_after_backoff(a.runtime, a.admission, a.client.base_url, get_spot_contracts(a.spot_client(), a.events));
        return;
    }
    spawn_after_backoff(a.runtime, a.admission, a.client.base_url, get_contracts(a.client, a.events));
}

void set_symbols(BitgetAdapter& a, std::vector<Symbol> symbols) {
    if (!a.is_spot()) return;
    a.symbols->replace(std::move(symbols));
}

OrderLookupSource order_lookup_source(const BitgetAdapter& a) {
    // Bitget's trade lists name only the order id: the same reads asked by it name the client id.
    if (a.is_spot()) {
        auto source = lookup_source_of(a, a.client.base_url, [client = a.spot_client()](const Symbol& s, const std::string& id) {
            return corvanite::bitget::client_spot::get_order(client, s, id);
        });
        source.look_up_by_id = lookup_call([client = a.spot_client()](const Symbol& s, const std::string& id) {
            return corvanite::bitget::client_spot::get_order_by_id(client, s, id);
        });
        return source;
    }
    auto source = lookup_source_of(a, a.client.base_url, [client = a.client](const Symbol& s, const std::string& id) {
        return corvanite::bitget::client::get_order(client, s, id);
    });
    source.look_up_by_id = lookup_call([client = a.client](const Symbol& s, const std::string& id) {
        return corvanite::bitget::client::get_order_by_id(client, s, id);
    });
    return source;
}

}  // namespace corvanite::api_module::bitget
