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

namespace corvanite::api_module {

namespace {
using primitives::Symbol;
}  // namespace

namespace binance {
FillSource fill_source(const BinanceAdapter& a) {
    namespace rest = corvanite::binance;
    if (a.is_spot()) {
        return per_symbol_source(a, a.spot_client->base_url, [client = *a.spot_client](const Symbol& s, std::int64_t since) {
            return rest::spot::get_my_trades(client, s, since);
        }, TradeList::BinanceSpot);
    }
    if (a.portfolio_kind != PortfolioAccountKind::Unknown) {
        // A portfolio-margin account lists its USD-M trades under the portfolio API.
        return per_symbol_source(a, a.portfolio_client.base_url, [client = a.portfolio_client](const Symbol& s, std::int64_t since) {
            return rest::portfolio::get_um_user_trades(client, s, since);
        }, TradeList::BinancePortfolio);
    }
    return per_symbol_source(a, a.futures_client.base_url, [client = a.futures_client](const Symbol& s, std::int64_t since) {
        return rest::futures::get_user_trades(client, s, since);
    }, TradeList::BinanceFutures);
}
}  // namespace binance

namespace bybit {
FillSource fill_source(const BybitAdapter& a) {
    corvanite::bybit::RestClient client =
        std::visit([](const auto& c) -> corvanite::bybit::RestClient { return c; }, a.rest);
    std::string base_url = std::visit([](const auto& c) { return c.base_url; }, a.rest);
    return per_symbol_source(a, std::move(base_url), [client = std::move(client), spot = a.is_spot()](const Symbol& s, std::int64_t since) {
        return corvanite::bybit::get_executions(client, s, spot, since);
    });
}
}  // namespace bybit

namespace bitget {
FillSource fill_source(const BitgetAdapter& a) {
    if (a.is_spot()) {
        return per_symbol_source(a, a.client.base_url, [client = a.spot_client()](const Symbol& s, std::int64_t since) {
            return corvanite::bitget::client_spot::get_fills(client, s, since);
        });
    }
    return per_symbol_source(a, a.client.base_url, [client = a.client](const Symbol& s, std::int64_t since) {
        return corvanite::bitget::client::get_fills(client, s, since);
    });
}
}  // namespace bitget

namespace okx {
FillSource fill_source(const OkxAdapter& a) {
    return per_symbol_source(a, a.client.base_url, [client = a.client, kind = a.kind](const Symbol& s, std::int64_t since) {
        return corvanite::okx::client::get_fills(client, s, kind, since);
    });
}
}  // namespace okx

namespace gateio {
FillSource fill_source(const GateioAdapter& a) {
    if (a.is_spot()) {
        return per_symbol_source(a, a.client.base_url, [client = a.client](const Symbol& s, std::int64_t since) {
            return corvanite::gateio::client_spot::get_my_trades(client, s, since);
        });
    }
    return per_symbol_source(a, a.client.base_url, [client = a.client](const Symbol& s, std::int64_t since) {
        return corvanite::gateio::client::get_my_trades(client, s, since);
    });
}
}  // namespace gateio

namespace kucoin {
FillSource fill_source(const KucoinAdapter& a) {
    return per_symbol_source(a, a.client.base_url, [client = a.client, spot = a.is_spot()](const Symbol& s, std::int64_t since) {
        return corvanite::kucoin::get_fills(client, s, spot, since);
    });
}
}  // namespace kucoin

namespace deribit {
FillSource fill_source(const DeribitAdapter& a) {
    return per_symbol_source(a, a.client.base_url, [client = a.client, kind = a.kind](const Symbol& s, std::int64_t since) {
        return corvanite::deribit::client::get_user_trades(client, s, kind, since);
    });
}
}  // namespace deribit

namespace kraken {
FillSource fill_source(const KrakenFuturesAdapter& a) {
    return account_source(a, a.client.base_url, [client = a.client](const std::vector<Symbol>& s, std::int64_t since) {
        return corvanite::kraken::client::get_fills(client, s, since);
    });
}
}  // namespace kraken

namespace kraken_spot {
FillSource fill_source(const KrakenSpotAdapter& a) {
    return account_source(a, a.client.base_url,
                       [client = a.client, assets = a.assets](const std::vector<Symbol>& s, std::int64_t since) {
                           return corvanite::kraken::client_spot::get_trades_history(client, assets, s, since);
                       });
}
}  // namespace kraken_spot

}  // namespace corvanite::api_module
