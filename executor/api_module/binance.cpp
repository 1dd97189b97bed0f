#include "executor/api_module/binance.hpp"

#include <utility>

#include <boost/json/value.hpp>

#include "exchange_lib/api/binance/endpoints.hpp"
#include "exchange_lib/api/binance/order_lookup.hpp"
#include "exchange_lib/api/binance/parse_order.hpp"
#include "exchange_lib/api/binance/pm_order.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/runtime/block_on.hpp"
#include "exchange_lib/runtime/task.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "exchange_lib/ws_api/binance/session.hpp"
#include "executor/api_module/binance_queries.hpp"
#include "executor/api_module/duty.hpp"
#include "executor/api_module/fee_reads.hpp"
#include "executor/api_module/lookup_call.hpp"
#include "executor/api_module/order_lookup.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"

namespace corvanite::api_module::binance {

namespace asio = boost::asio;
namespace bj = boost::json;
namespace rest = corvanite::binance;
using primitives::ApiResult;
using rest_orders::RestCall;

std::string_view portfolio_kind_name(PortfolioAccountKind k) {
    switch (k) {
        case PortfolioAccountKind::Unknown: return "Unknown";
        case PortfolioAccountKind::Pm1: return "Pm1";
        case PortfolioAccountKind::Pm2Or3: return "Pm2Or3";
    }
    return "Unknown";
}

namespace {

asio::awaitable<ApiResult<bj::value>> send_call(rest::RestClient client, RestCall call) {
    rest::Params params;
    params.reserve(call.query.size());
    for (auto& [key, value] : call.query) params.push_back(rest::Param{std::move(key), std::move(value)});
    co_return co_await rest::request_json(client.http, client.base_url, std::move(call.method), std::move(call.path),
                                          std::move(params), client.signer, call.pass);
}

}  // namespace

std::shared_ptr<rest_orders::RestVenue> cancel_venue(rest::RestClient client, bool spot) {
    auto v = std::make_shared<rest_orders::RestVenue>();
    v->build = [spot](const ws_api::WsApiRequest& r) -> ApiResult<RestCall> {
        const auto* cancel = std::get_if<ws_api::req::Cancel>(&r);
        if (cancel == nullptr) return tl::unexpected(rest_orders::cancel_only(r));
        return RestCall{"DELETE",
                        spot ? "/api/v3/order" : "/fapi/v1/order",
                        {{"symbol", exchange::binance::symbol_to_native(cancel->symbol)},
                         {"origClientOrderId", cancel->client_order_id},
                         {"timestamp", rest::timestamp_now()},
                         {"recvWindow", "3000"}},
                        {}};
    };
    v->send = [client = std::move(client)](RestCall call) { return send_call(client, std::move(call)); };
    // The answer is the order as the cancel left it, as the order-entry connection answers.
    v->read = [spot](const ws_api::WsApiRequest&, const bj::value& data) -> rest_orders::Reply {
        return rest_orders::order_reply(rest::parsers::parse_order(
            data, primitives::InfoSource::CancelOrderApi,
            spot ? primitives::Exchange::Binance : primitives::Exchange::BinanceFutures));
    };
    return v;
}

namespace {

ws_api::WsApiPool make_pool(const asio::any_io_executor& runtime, const BinanceAdapterConfig& config,
                            const events::EventSender& events, ws_api::binance::SessionConfig session) {
    return ws_api::WsApiPool(runtime, config.pool_size, events, ws_api::binance::factory(std::move(session)));
}

Admission admission_of(const BinanceAdapterConfig& config) {
    return Admission(config.window_10s_limit, config.window_1m_limit);
}

// Futures adapter around an already built futures client; no portfolio detection here.
BinanceAdapter futures_adapter(credential::BinanceCredential credential,
                               std::optional<credential::BinanceLogonKey> logon, events::EventSender events,
                               asio::any_io_executor runtime, const BinanceAdapterConfig& config,
                               BinanceFuturesClient futures, BinancePortfolioClient portfolio, bool testnet,
                               PortfolioAccountKind kind) {
    ws_api::binance::SessionConfig session{std::move(credential), std::move(logon),
                                           /*market_maker=*/!testnet && config.market_maker, testnet,
                                           /*spot=*/false};
    auto pool = make_pool(runtime, config, events, std::move(session));
    // A cancel no order-entry connection can take goes over the futures REST cancel (the
    // portfolio API's accounts send every cancel over REST already).
    pool.set_cancel_road(rest_orders::cancel_road(runtime, events, cancel_venue(futures, /*spot=*/false)));
    BinanceAdapter adapter{std::move(portfolio),
                          std::move(pool),
                          std::move(runtime),
                          std::move(futures),
                          std::nullopt,
                          make_shared_symbols(),
                          std::move(events),
                          admission_of(config),
                          kind};
    // Every new order and cancel waits out a hold of the host its queries go to.
    adapter.admission.host = adapter.portfolio_kind == PortfolioAccountKind::Unknown ? adapter.futures_client.base_url
                                                                   : adapter.portfolio_client.base_url;
    return adapter;
}

}  // namespace

asio::awaitable<PortfolioAccountKind> detect_portfolio_account(BinancePortfolioClient client) {
    auto type = co_await rest::portfolio::get_account_type(std::move(client));
    if (!type) {
        // Going on as an ordinary account is safe for orders only if the account really is
        // one; say so, so a PM_2/PM_3 account refused on the WebSocket API can be traced here.
        log::warn(kLogTarget, "portfolio margin detection failed; treating account as ordinary futures",
                  {{"error", log::lazy([&] { return type.error().message(); })}});
        co_return PortfolioAccountKind::Unknown;
    }
    switch (*type) {
        case rest::portfolio::PortfolioAccountType::Pm1: co_return PortfolioAccountKind::Pm1;
        case rest::portfolio::PortfolioAccountType::Pm2:
        case rest::portfolio::PortfolioAccountType::Pm3: co_return PortfolioAccountKind::Pm2Or3;
    }
    co_return PortfolioAccountKind::Unknown;
}

asio::awaitable<tl::expected<void, std::string>> check_one_way_mode(BinanceFuturesClient client) {
    auto dual = co_await rest::futures::get_position_side_dual(std::move(client));
    if (!dual) co_return tl::unexpected(dual.error().message());
    if (*dual) co_return tl::unexpected(std::string(kHedgeModeRefusal));
    log::info(kLogTarget, "binance futures account is in one-way position mode");
    co_return tl::expected<void, std::string>();
}

BinanceAdapter new_futures(credential::BinanceCredential credential, std::optional<credential::BinanceLogonKey> logon,
                           events::EventSender events, asio::any_io_executor runtime,
                           const BinanceAdapterConfig& config) {
    auto futures = config.market_maker ? BinanceFuturesClient::create_market_maker(runtime, credential)
                                       : BinanceFuturesClient::create(runtime, credential);
    auto portfolio = BinancePortfolioClient::create(runtime, credential);
    const PortfolioAccountKind kind = runtime::block_on(runtime, detect_portfolio_account(portfolio));
    log::info(kLogTarget, "binance portfolio account kind", {{"kind", portfolio_kind_name(kind)}});
    return futures_adapter(std::move(credential), std::move(logon), std::move(events), std::move(runtime), config,
                           std::move(futures), std::move(portfolio), /*testnet=*/false, kind);
}

BinanceAdapter new_futures_testnet(credential::BinanceCredential credential,
                                   std::optional<credential::BinanceLogonKey> logon, events::EventSender events,
                                   asio::any_io_executor runtime, const BinanceAdapterConfig& config) {
    auto futures = BinanceFuturesClient::create_testnet(runtime, credential);
    auto portfolio = BinancePortfolioClient::create(runtime, credential);
    return futures_adapter(std::move(credential), std::move(logon), std::move(events), std::move(runtime), config,
                           std::move(futures), std::move(portfolio), /*testnet=*/true, PortfolioAccountKind::Unknown);
}

BinanceAdapter new_spot(credential::BinanceCredential credential, SharedSymbols symbols, events::EventSender events,
                        asio::any_io_executor runtime, const BinanceAdapterConfig& config, bool testnet) {
    auto spot = testnet ? BinanceSpotClient::create_testnet(runtime, credential)
                        : BinanceSpotClient::create(runtime, credential);
    auto portfolio = BinancePortfolioClient::create(runtime, credential);
    auto futures = BinanceFuturesClient::create(runtime, credential);
    ws_api::binance::SessionConfig session{std::move(credential), std::nullopt, /*market_maker=*/false, testnet,
                                           /*spot=*/true};
    auto pool = make_pool(runtime, config, events, std::move(session));
    // A cancel no order-entry connection can take goes over the spot REST cancel.
    pool.set_cancel_road(rest_orders::cancel_road(runtime, events, cancel_venue(spot, /*spot=*/true)));
    BinanceAdapter adapter{std::move(portfolio),
                          std::move(pool),
                          std::move(runtime),
                          std::move(futures),
                          std::move(spot),
                          symbols ? std::move(symbols) : make_shared_symbols(),
                          std::move(events),
                          admission_of(config),
                          PortfolioAccountKind::Unknown};
    // Every new order and cancel waits out a hold of the host its queries go to.
    adapter.admission.host = adapter.spot_client->base_url;
    return adapter;
}

// ---- orders ---------------------------------------------------------------------------------

bool place_order(BinanceAdapter& a, OrderRequest request) {
    if (!a.admission.admit_order(request.reduce_only, utils::now_ms)) return false;
    spawn_place(a, std::move(request));
    return true;
}

void spawn_place(BinanceAdapter& a, OrderRequest request) {
    if (a.portfolio_kind == PortfolioAccountKind::Pm2Or3) {
        BinancePortfolioClient client = a.portfolio_client;
        if (request.reduce_only) client.pass = a.admission.host_pass();
        runtime::spawn(a.runtime, place_order_task(std::move(client), std::move(request), a.events));
        return;
    }
    a.ws_pool.place_order(std::move(request));
}

bool cancel_order(BinanceAdapter& a, Symbol symbol, std::string client_order_id) {
    if (!a.admission.admit_cancel(utils::now_ms())) return false;
    spawn_cancel(a, std::move(symbol), std::move(client_order_id));
    return true;
}

void spawn_cancel(BinanceAdapter& a, Symbol symbol, std::string client_order_id) {
    if (a.portfolio_kind == PortfolioAccountKind::Pm2Or3) {
        BinancePortfolioClient client = a.portfolio_client;
        client.pass = a.admission.host_pass();
        runtime::spawn(a.runtime, cancel_order_task(std::move(client), std::move(symbol), std::move(client_order_id),
                                                    a.events));
        return;
    }
    a.ws_pool.cancel_order(std::move(symbol), std::move(client_order_id), a.admission.host_pass());
}

bool modify_order(BinanceAdapter& a, const OrderRequest& request) {
    // The spot trading API cannot amend: nothing is counted or sent.
    if (a.is_spot()) return false;
    if (!a.admission.admit_order(request.reduce_only, utils::now_ms)) return false;
    return spawn_modify(a, request);
}

bool spawn_modify(BinanceAdapter& a, OrderRequest amendment) {
    if (a.is_spot()) return false;
    if (a.portfolio_kind == PortfolioAccountKind::Pm2Or3) {
        runtime::spawn(a.runtime, modify_order_task(a.portfolio_client, std::move(amendment.symbol),
                                                    std::move(amendment.client_order_id), amendment.side,
                                                    amendment.price, amendment.size, a.events));
        return true;
    }
    a.ws_pool.modify_order(std::move(amendment));
    return true;
}

// ---- queries --------------------------------------------------------------------------------

namespace {

// The host a futures adapter's account and order reads go to.
const std::string& account_host(const BinanceAdapter& a) {
    return a.portfolio_kind == PortfolioAccountKind::Unknown ? a.futures_client.base_url
                                                             : a.portfolio_client.base_url;
}

bool poll_held(const BinanceAdapter& a) {
    if (a.is_spot()) return api_module::poll_held(a.admission, a.spot_client->base_url);
    return api_module::poll_held(a.admission, a.futures_client.base_url) ||
           api_module::poll_held(a.admission, account_host(a));
}

}  // namespace

void refresh(BinanceAdapter& a) {
    if (poll_held(a)) return;
    if (a.is_spot()) {
        runtime::spawn_poll(a.runtime, get_spot_account_task(*a.spot_client, a.symbols->snapshot(), a.events));
        return;
    }
    runtime::spawn_poll(a.runtime, get_balances_task(a.portfolio_client, a.futures_client, a.events, a.portfolio_kind));
    runtime::spawn_poll(a.runtime, get_positions_task(a.portfolio_client, a.futures_client, a.events, a.portfolio_kind));
}

void refresh_open_orders(BinanceAdapter& a) {
    if (poll_held(a)) return;
    if (a.is_spot()) {
        runtime::spawn_poll(a.runtime, get_spot_open_orders_task(*a.spot_client, a.events));
        return;
    }
    runtime::spawn_poll(a.runtime,
                   get_open_orders_task(a.portfolio_client, a.futures_client, a.events, a.portfolio_kind));
}

void refresh_fee_rates(BinanceAdapter& a, FeeReadPass pass) {
    if (a.is_spot()) return;
    // The account's tier is read on BTCUSDT.
    spawn_after_backoff(a.runtime, a.admission, a.futures_client.base_url,
                        read_fee_rates(std::move(pass), kOpCommissionRate,
                                       rest::futures::get_commission_rate(a.futures_client), a.events));
}

void refresh_instruments(BinanceAdapter& a) {
    if (a.is_spot()) {
        spawn_after_backoff(a.runtime, a.admission, a.spot_client->base_url,
                            get_spot_exchange_info_task(*a.spot_client, a.events));
        return;
    }
    spawn_after_backoff(a.runtime, a.admission, a.futures_client.base_url,
                        get_exchange_info_task(a.futures_client, a.events));
}

void refresh_funding_fees(BinanceAdapter& a, std::int64_t start_ms, std::int64_t end_ms) {
    if (a.is_spot()) return;
    spawn_after_backoff(a.runtime, a.admission, a.futures_client.base_url,
                        get_funding_fee_history_task(a.futures_client, a.events, start_ms, end_ms));
}

void set_symbols(BinanceAdapter& a, std::vector<Symbol> symbols) {
    if (!a.is_spot()) return;
    a.symbols->replace(std::move(symbols));
}

OrderLookupSource order_lookup_source(const BinanceAdapter& a) {
    using primitives::Symbol;
    // The trade lists name only the order id: asked by it, the order endpoint names the client id.
    if (a.is_spot()) {
        auto source = lookup_source_of(a, a.spot_client->base_url, [client = *a.spot_client](const Symbol& s, const std::string& id) {
            return rest::spot::query_order(client, s, id);
        });
        source.look_up_by_id = lookup_call([client = *a.spot_client](const Symbol& s, const std::string& id) {
            return rest::spot::query_order_by_id(client, s, id);
        });
        return source;
    }
    if (a.portfolio_kind != PortfolioAccountKind::Unknown) {
        // A portfolio-margin account's USD-M orders are asked of the portfolio API.
        auto source = lookup_source_of(a, a.portfolio_client.base_url, [client = a.portfolio_client](const Symbol& s, const std::string& id) {
            return rest::portfolio::query_um_order(client, s, id);
        });
        source.look_up_by_id = lookup_call([client = a.portfolio_client](const Symbol& s, const std::string& id) {
            return rest::portfolio::query_um_order_by_id(client, s, id);
        });
        return source;
    }
    auto source = lookup_source_of(a, a.futures_client.base_url, [client = a.futures_client](const Symbol& s, const std::string& id) {
        return rest::futures::query_order(client, s, id);
    });
    source.look_up_by_id = lookup_call([client = a.futures_client](const Symbol& s, const std::string& id) {
        return rest::futures::query_order_by_id(client, s, id);
    });
    return source;
}

}  // namespace corvanite::api_module::binance
