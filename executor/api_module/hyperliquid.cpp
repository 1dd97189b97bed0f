#include "executor/api_module/hyperliquid.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/hyperliquid/endpoints.hpp"
#include "exchange_lib/api/hyperliquid/parsers.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/runtime/task.hpp"
#include "exchange_lib/runtime/timer.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "exchange_lib/ws_api/hyperliquid/msg.hpp"
#include "exchange_lib/ws_api/replies.hpp"
#include "exchange_lib/ws_stream/user_data_stream/hyperliquid.hpp"
#include "exchange_lib/api/paging.hpp"
#include "executor/api_module/fee_reads.hpp"
#include "executor/api_module/fill_sources.hpp"
#include "executor/api_module/order_lookup.hpp"

namespace corvanite::api_module::hyperliquid {

namespace asio = boost::asio;
namespace hl = corvanite::hyperliquid;
namespace ev = events::ev;
using primitives::ApiError;
using primitives::ApiResult;
using rest_orders::RestCall;

std::shared_ptr<rest_orders::RestVenue> cancel_venue(HyperliquidClient client,
                                                     credential::HyperliquidCredential credential,
                                                     ws_api::hyperliquid::SharedAssetMap assets, bool testnet) {
    auto v = std::make_shared<rest_orders::RestVenue>();
    v->build = [credential = std::move(credential), assets = std::move(assets),
                testnet](const ws_api::WsApiRequest& r) -> ApiResult<RestCall> {
        const auto* cancel = std::get_if<ws_api::req::Cancel>(&r);
        if (cancel == nullptr) return tl::unexpected(rest_orders::cancel_only(r));
        const auto asset = assets->find(cancel->symbol);
        if (!asset) return tl::unexpected(ApiError::parse("asset index not found for " + cancel->symbol.concat()));
        // The nonce comes from the signer's one counter, shared with the order-entry connections.
        const std::uint64_t nonce = hl::client::next_nonce(credential.wallet_address);
        auto body = ws_api::hyperliquid::msg::cancel_order_body(nonce, *asset, cancel->client_order_id, credential,
                                                                testnet);
        if (!body) return tl::unexpected(ApiError::parse("hyperliquid sign: " + body.error().message()));
        return RestCall{"POST", "/exchange", {}, std::move(*body)};
    };
    v->send = [client = std::move(client)](RestCall call) {
        return hl::send_json(client.http, client.base_url() + call.path, std::move(call.body), call.pass);
    };
    // Read as the order-entry connection reads its cancel's answer: an accepted cancel gives no
    // event (the order's end is the private stream's or the order list's to tell).
    v->read = [](const ws_api::WsApiRequest&, const boost::json::value& data) -> rest_orders::Reply {
        auto result = hl::parsers::parse_cancel_response(data);
        if (!result) return tl::unexpected(std::move(result.error()));
        return std::optional<primitives::OpenOrder>();
    };
    return v;
}

namespace {

asio::awaitable<void> get_account_state(HyperliquidClient client, std::string user, events::EventSender tx,
                                        bool unified) {
    const std::int64_t asked = runtime::mono_ms();
    primitives::ApiResult<hl::HyperliquidAccountState> state;
    if (unified) {
        state = co_await hl::client::get_account_state(client, std::move(user));
    } else {
        state = co_await hl::client::get_clearinghouse_state(client, std::move(user));
    }
    if (send_if_failed(tx, "get_account_state", state)) co_return;
    tx.send(ev::BalanceSnapshot{std::move(state->balances)});
    tx.send(ev::PositionSnapshot{std::move(state->positions), asked});
    tx.send(ev::MarginInfoSnapshot{state->margin});
}

asio::awaitable<void> get_spot_account_state(HyperliquidClient client, std::string user, std::vector<Symbol> symbols,
                                             events::EventSender tx) {
    const std::int64_t asked = runtime::mono_ms();
    auto state = co_await hl::client::get_spot_account_state(client, std::move(user), std::move(symbols));
    if (send_if_failed(tx, "get_spot_account_state", state)) co_return;
    tx.send(ev::BalanceSnapshot{std::move(state->balances)});
    tx.send(ev::PositionSnapshot{std::move(state->positions), asked});
}

asio::awaitable<primitives::ApiResult<primitives::FeeRate>> get_fee_rates(HyperliquidClient client, std::string user,
                                                                        primitives::InstrumentKind kind) {
    co_return co_await hl::client::get_user_fees(client, std::move(user), kind);
}

asio::awaitable<void> get_funding(HyperliquidClient client, std::string user, events::EventSender tx, std::int64_t start,
                                  std::int64_t end) {
    auto records = co_await hl::client::get_user_funding(client, std::move(user), start, end);
    if (send_if_failed(tx, "get_funding_fee_history", records)) co_return;
    tx.send(ev::FundingFeeSnapshot{std::move(*records)});
}

// The asset indices before the coin map, both before the event: once the executor sees a new
// instrument, an order for it finds its index.
asio::awaitable<void> get_instruments(HyperliquidClient client, ws_api::hyperliquid::SharedAssetMap assets,
                                      events::EventSender tx, primitives::InstrumentKind kind) {
    primitives::ApiResult<hl::HyperliquidMeta> meta;
    if (kind == primitives::InstrumentKind::Spot) {
        meta = co_await hl::client::get_spot_meta(client);
    } else {
        meta = co_await hl::client::get_perp_meta(client);
    }
    if (send_if_failed(tx, "get_instruments", meta)) co_return;
    assets->replace(std::move(meta->asset_indices));
    hl::client::set_coin_map(client, std::move(meta->symbols_by_coin));
    tx.send(ev::InstrumentInfoSnapshot{std::move(meta->instruments)});
}

// "userFillsByTime" answers at most this many fills, oldest first; the next page starts at the
// time of the last one (fills of that same millisecond come twice, and count once by trade id).
constexpr std::size_t kUserFillsPageRows = 2000;
constexpr int kUserFillsMaxPages = 50;

// The account's fills of `symbols` since `since_ms`, every page; the account's perpetual and
// spot fills come back together, each named by its coin's product.
asio::awaitable<FillsResult> read_fills(HyperliquidClient client, std::string user, std::vector<Symbol> symbols,
                                        std::int64_t since_ms) {
    using Page = api::paging::Page<primitives::Order, std::int64_t>;
    const std::unordered_set<Symbol> wanted(symbols.begin(), symbols.end());
    auto fetch = [&](std::int64_t start) -> asio::awaitable<primitives::ApiResult<Page>> {
        boost::json::object body;
        body["type"] = "userFillsByTime";
        body["user"] = user;
        body["startTime"] = start;
        auto reply = co_await hl::post_info(client.http, client.base_url(), boost::json::value(std::move(body)));
        if (!reply) co_return tl::unexpected(std::move(reply.error()));
        const boost::json::array* fills = reply->if_array();
        if (fills == nullptr) co_return tl::unexpected(ApiError::parse("userFillsByTime: expected an array"));
        Page page;
        if (fills->size() >= kUserFillsPageRows) {
            const boost::json::object* last = fills->back().if_object();
            const boost::json::value* time = last != nullptr ? last->if_contains("time") : nullptr;
            if (time == nullptr || !time->is_int64()) {
                co_return tl::unexpected(ApiError::parse("userFillsByTime: a full page without the time of its last fill"));
            }
            page.next = time->get_int64();
        }
        const auto coins = client.coin_map->copy();
        for (const auto& f : *fills) {
            auto order = read_back_fill(f, coins);
            if (!order || (!wanted.empty() && !wanted.count(order->symbol))) continue;
            page.items.push_back(std::move(*order));
        }
        co_return page;
    };
    co_return co_await api::paging::read_pages<primitives::Order>("userFillsByTime", kUserFillsMaxPages, since_ms,
                                                                  fetch);
}

}  // namespace

HyperliquidAdapter make(credential::HyperliquidCredential credential, events::EventSender events,
                        asio::any_io_executor runtime, const ApiSettings& settings, primitives::InstrumentKind kind,
                        bool testnet, bool unified, ws_api::hyperliquid::AssetIndices asset_indices) {
    std::string account = credential.vault_address ? *credential.vault_address : credential.wallet_address;
    auto client = HyperliquidClient::create(runtime, credential, testnet);
    auto assets = std::make_shared<ws_api::hyperliquid::AssetMap>();
    assets->replace(std::move(asset_indices));
    // A cancel no order-entry connection can take goes over the REST "/exchange" endpoint.
    auto cancels = cancel_venue(client, credential, assets, testnet);
    ws_api::hyperliquid::SessionConfig cfg{std::move(credential), assets, testnet, std::nullopt, {}};
    ws_api::WsApiPool pool(runtime, settings.connection_count, events, ws_api::hyperliquid::factory(std::move(cfg)));
    pool.set_cancel_road(rest_orders::cancel_road(runtime, events, std::move(cancels)));
    HyperliquidAdapter adapter{std::move(client), std::move(runtime), std::move(pool), std::move(assets),
                              std::move(account), std::move(events), Admission(settings), kind, unified};
    // Every new order and cancel waits out a hold of the host its queries go to.
    adapter.admission.host = adapter.client.base_url();
    return adapter;
}

bool submit_order(HyperliquidAdapter& a, OrderRequest request) {
    if (!a.admission.admit_order(request.reduce_only, utils::now_ms)) return false;
    a.ws_pool.place_order(std::move(request));
    return true;
}

bool submit_cancel(HyperliquidAdapter& a, Symbol symbol, std::string client_order_id) {
    if (!a.admission.admit_cancel(utils::now_ms())) return false;
    a.ws_pool.cancel_order(std::move(symbol), std::move(client_order_id), a.admission.host_pass());
    return true;
}

bool submit_amend(HyperliquidAdapter& a, const OrderRequest& request) {
    if (!a.admission.admit_order(request.reduce_only, utils::now_ms)) return false;
    a.ws_pool.modify_order(request);
    return true;
}

void refresh_account(HyperliquidAdapter& a) {
    if (a.admission.blocked(utils::now_ms())) return;
    if (a.is_spot()) {
        std::vector<Symbol> symbols;
        for (auto& [symbol, index] : a.asset_map->copy()) symbols.push_back(symbol);
        runtime::spawn_poll(a.runtime, get_spot_account_state(a.client, a.account_address, std::move(symbols), a.events));
        return;
    }
    runtime::spawn_poll(a.runtime, get_account_state(a.client, a.account_address, a.events, a.unified));
}

void refresh_instruments(HyperliquidAdapter& a) {
    runtime::spawn_poll(a.runtime, get_instruments(a.client, a.asset_map, a.events, a.kind));
}

void refresh_fee_rates(HyperliquidAdapter& a, FeeReadPass pass) {
    runtime::spawn_poll(a.runtime, read_fee_rates(std::move(pass), "get_fee_rates",
                                                  get_fee_rates(a.client, a.account_address, a.kind), a.events));
}

void refresh_funding_fees(HyperliquidAdapter& a, std::int64_t start_ms, std::int64_t end_ms) {
    runtime::spawn_poll(a.runtime, get_funding(a.client, a.account_address, a.events, start_ms, end_ms));
}

FillSource fill_source(const HyperliquidAdapter& a) {
    return account_source(a, a.client.base_url(),
                          [client = a.client, user = a.account_address](const std::vector<Symbol>& s, std::int64_t since) {
                              return read_fills(client, user, s, since);
                          }, TradeList::Hyperliquid);
}

std::optional<primitives::Order> read_back_fill(const boost::json::value& fill, const corvanite::hyperliquid::CoinMap& coins) {
    const boost::json::object* o = fill.if_object();
    const boost::json::value* coin = o != nullptr ? o->if_contains("coin") : nullptr;
    if (coin == nullptr || !coin->is_string()) return std::nullopt;
    auto order = user_data_stream::hyperliquid::parse_fill(fill, coins);
    if (!order) return std::nullopt;
    order->info_source = primitives::InfoSource::QueryOrderApi;
    order->product = hl::parsers::coin_product(coin->get_string());
    return order;
}

OrderLookupSource order_lookup_source(const HyperliquidAdapter& a) {
    // The account's orders are asked under the account address (the vault when there is one).
    return lookup_source_of(a, a.client.base_url(), [client = a.client, user = a.account_address](const Symbol&, const std::string& id) {
        return corvanite::hyperliquid::client::get_order_status(client, user, id);
    });
}

}  // namespace corvanite::api_module::hyperliquid
