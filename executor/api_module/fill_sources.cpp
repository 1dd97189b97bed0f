#include "executor/api_module/fill_sources.hpp"

#include <utility>

#include "exchange_lib/api/binance/trades.hpp"
#include "exchange_lib/api/bitget/trades.hpp"
#include "exchange_lib/api/bybit/trades.hpp"
#include "exchange_lib/api/deribit/client.hpp"
#include "exchange_lib/api/gateio/endpoints.hpp"
#include "exchange_lib/api/kraken/trades.hpp"
#include "exchange_lib/api/kucoin/fills.hpp"
#include "exchange_lib/api/okx/trades.hpp"
#include "executor/api_module/binance.hpp"
#include "executor/api_module/bitget.hpp"
#include "executor/api_module/bybit.hpp"
#include "executor/api_module/deribit.hpp"
#include "executor/api_module/gateio.hpp"
#include "executor/api_module/kraken.hpp"
#include "executor/api_module/kraken_spot.hpp"
#include "executor/api_module/kucoin.hpp"
#include "executor/api_module/okx.hpp"

// Each reader is a coroutine of its own, so the symbol it reads lives in its frame for as long
// as the venue call that may hold it by reference.
namespace corvanite::api_module {

namespace {
namespace asio = boost::asio;
using primitives::Symbol;
}  // namespace

namespace binance {
FillSource fill_source(const BinanceAdapter& a) {
    namespace rest = corvanite::binance;
    if (a.is_spot()) {
        return {a.runtime, a.events, a.spot_client->base_url,
                ReadSymbolFills([client = *a.spot_client](Symbol s, std::int64_t since) -> asio::awaitable<FillsResult> {
                    co_return co_await rest::spot::get_my_trades(client, std::move(s), since);
                })};
    }
    if (a.portfolio_kind != PortfolioAccountKind::Unknown) {
        // A portfolio-margin account lists its USD-M trades under the portfolio API.
        return {a.runtime, a.events, a.portfolio_client.base_url,
                ReadSymbolFills([client = a.portfolio_client](Symbol s, std::int64_t since) -> asio::awaitable<FillsResult> {
                    co_return co_await rest::portfolio::get_um_user_trades(client, std::move(s), since);
                })};
    }
    return {a.runtime, a.events, a.futures_client.base_url,
            ReadSymbolFills([client = a.futures_client](Symbol s, std::int64_t since) -> asio::awaitable<FillsResult> {
                co_return co_await rest::futures::get_user_trades(client, std::move(s), since);
            })};
}
}  // namespace binance

namespace bybit {
FillSource fill_source(const BybitAdapter& a) {
    corvanite::bybit::RestClient client =
        std::visit([](const auto& c) -> corvanite::bybit::RestClient { return c; }, a.rest);
    std::string base_url = std::visit([](const auto& c) { return c.base_url; }, a.rest);
    return {a.runtime, a.events, std::move(base_url),
            ReadSymbolFills([client = std::move(client), spot = a.is_spot()](
                                Symbol s, std::int64_t since) -> asio::awaitable<FillsResult> {
                co_return co_await corvanite::bybit::get_executions(client, std::move(s), spot, since);
            })};
}
}  // namespace bybit

namespace bitget {
FillSource fill_source(const BitgetAdapter& a) {
    if (a.is_spot()) {
        return {a.runtime, a.events, a.client.base_url,
                ReadSymbolFills([client = a.spot_client()](Symbol s, std::int64_t since) -> asio::awaitable<FillsResult> {
                    co_return co_await corvanite::bitget::client_spot::get_fills(client, s, since);
                })};
    }
    return {a.runtime, a.events, a.client.base_url,
            ReadSymbolFills([client = a.client](Symbol s, std::int64_t since) -> asio::awaitable<FillsResult> {
                co_return co_await corvanite::bitget::client::get_fills(client, s, since);
            })};
}
}  // namespace bitget

namespace okx {
FillSource fill_source(const OkxAdapter& a) {
    return {a.runtime, a.events, a.client.base_url,
            ReadSymbolFills([client = a.client, kind = a.kind](Symbol s, std::int64_t since) -> asio::awaitable<FillsResult> {
                co_return co_await corvanite::okx::client::get_fills(client, std::move(s), kind, since);
            })};
}
}  // namespace okx

namespace gateio {
FillSource fill_source(const GateioAdapter& a) {
    if (a.is_spot()) {
        return {a.runtime, a.events, a.client.base_url,
                ReadSymbolFills([client = a.client](Symbol s, std::int64_t since) -> asio::awaitable<FillsResult> {
                    co_return co_await corvanite::gateio::client_spot::get_my_trades(client, std::move(s), since);
                })};
    }
    return {a.runtime, a.events, a.client.base_url,
            ReadSymbolFills([client = a.client](Symbol s, std::int64_t since) -> asio::awaitable<FillsResult> {
                co_return co_await corvanite::gateio::client::get_my_trades(client, std::move(s), since);
            })};
}
}  // namespace gateio

namespace kucoin {
FillSource fill_source(const KucoinAdapter& a) {
    return {a.runtime, a.events, a.client.base_url,
            ReadSymbolFills([client = a.client, spot = a.is_spot()](Symbol s, std::int64_t since) -> asio::awaitable<FillsResult> {
                co_return co_await corvanite::kucoin::get_fills(client, std::move(s), spot, since);
            })};
}
}  // namespace kucoin

namespace deribit {
FillSource fill_source(const DeribitAdapter& a) {
    return {a.runtime, a.events, a.client.base_url,
            ReadSymbolFills([client = a.client, kind = a.kind](Symbol s, std::int64_t since) -> asio::awaitable<FillsResult> {
                co_return co_await corvanite::deribit::client::get_user_trades(client, std::move(s), kind, since);
            })};
}
}  // namespace deribit

namespace kraken {
FillSource fill_source(const KrakenFuturesAdapter& a) {
    return {a.runtime, a.events, a.client.base_url,
            ReadAccountFills([client = a.client](std::vector<Symbol> s, std::int64_t since) -> asio::awaitable<FillsResult> {
                co_return co_await corvanite::kraken::client::get_fills(client, std::move(s), since);
            })};
}
}  // namespace kraken

namespace kraken_spot {
FillSource fill_source(const KrakenSpotAdapter& a) {
    return {a.runtime, a.events, a.client.base_url,
            ReadAccountFills([client = a.client, assets = a.assets](std::vector<Symbol> s,
                                                                     std::int64_t since) -> asio::awaitable<FillsResult> {
                co_return co_await corvanite::kraken::client_spot::get_trades_history(client, assets, std::move(s), since);
            })};
}
}  // namespace kraken_spot

}  // namespace corvanite::api_module
