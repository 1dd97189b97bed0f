// How each venue's adapter lists the account's open orders (see open_order_lists.hpp): the
// venue's own call, on the host the adapter's account reads go to.
#include <utility>
#include <variant>

#include "exchange_lib/api/aster/rest.hpp"
#include "exchange_lib/api/binance/endpoints.hpp"
#include "exchange_lib/api/bitget/endpoints.hpp"
#include "exchange_lib/api/bybit/endpoints.hpp"
#include "exchange_lib/api/deribit/client.hpp"
#include "exchange_lib/api/gateio/endpoints.hpp"
#include "exchange_lib/api/hyperliquid/endpoints.hpp"
#include "exchange_lib/api/kraken/endpoints.hpp"
#include "exchange_lib/api/kucoin/endpoints.hpp"
#include "exchange_lib/api/okx/endpoints.hpp"
#include "exchange_lib/api/orderly/endpoints.hpp"
#include "executor/api_module/aster.hpp"
#include "executor/api_module/binance.hpp"
#include "executor/api_module/bitget.hpp"
#include "executor/api_module/bybit.hpp"
#include "executor/api_module/deribit.hpp"
#include "executor/api_module/gateio.hpp"
#include "executor/api_module/hyperliquid.hpp"
#include "executor/api_module/kraken.hpp"
#include "executor/api_module/kraken_spot.hpp"
#include "executor/api_module/kucoin.hpp"
#include "executor/api_module/okx.hpp"
#include "executor/api_module/open_order_lists.hpp"
#include "executor/api_module/orderly.hpp"

namespace corvanite::api_module {

namespace binance {
OpenOrderSource open_order_source(const BinanceAdapter& a) {
    namespace rest = corvanite::binance;
    if (a.is_spot()) {
        return open_order_source_of(a, a.spot_client->base_url,
                                    [client = *a.spot_client] { return rest::spot::get_open_orders(client); });
    }
    if (a.portfolio_kind == PortfolioAccountKind::Pm2Or3) {
        return open_order_source_of(a, a.portfolio_client.base_url,
                                    [client = a.portfolio_client] { return rest::portfolio::get_um_open_orders(client); });
    }
    return open_order_source_of(a, a.futures_client.base_url,
                                [client = a.futures_client] { return rest::futures::get_open_orders(client); });
}
}  // namespace binance

namespace okx {
OpenOrderSource open_order_source(const OkxAdapter& a) {
    return open_order_source_of(a, a.client.base_url, [client = a.client, kind = a.kind] {
        return corvanite::okx::client::get_open_orders(client, kind);
    });
}
}  // namespace okx

namespace hyperliquid {
OpenOrderSource open_order_source(const HyperliquidAdapter& a) {
    return open_order_source_of(a, a.client.base_url(), [client = a.client, user = a.account_address] {
        return corvanite::hyperliquid::client::get_open_orders(client, user);
    });
}
}  // namespace hyperliquid

namespace aster {
OpenOrderSource open_order_source(const AsterAdapter& a) {
    return open_order_source_of(a, a.base_url(), [client = a.client] { return corvanite::aster::rest::get_open_orders(client); });
}
}  // namespace aster

namespace orderly {
OpenOrderSource open_order_source(const OrderlyAdapter& a) {
    return open_order_source_of(a, a.client.base_url,
                                [client = a.client] { return corvanite::orderly::client::get_open_orders(client); });
}
}  // namespace orderly

namespace gateio {
OpenOrderSource open_order_source(const GateioAdapter& a) {
    if (a.is_spot()) {
        return open_order_source_of(a, a.client.base_url,
                                    [client = a.client] { return corvanite::gateio::client_spot::get_open_orders(client); });
    }
    return open_order_source_of(a, a.client.base_url,
                                [client = a.client] { return corvanite::gateio::client::get_open_orders(client); });
}
}  // namespace gateio

namespace deribit {
OpenOrderSource open_order_source(const DeribitAdapter& a) {
    return open_order_source_of(a, a.client.base_url, [client = a.client, kind = a.kind] {
        return corvanite::deribit::client::get_open_orders(client, kind);
    });
}
}  // namespace deribit

namespace kucoin {
OpenOrderSource open_order_source(const KucoinAdapter& a) {
    if (a.is_spot()) {
        return open_order_source_of(a, a.client.base_url,
                                    [client = a.client] { return corvanite::kucoin::client_spot::get_open_orders(client); });
    }
    return open_order_source_of(a, a.client.base_url,
                                [client = a.client] { return corvanite::kucoin::client::get_open_orders(client); });
}
}  // namespace kucoin

namespace bybit {
OpenOrderSource open_order_source(const BybitAdapter& a) {
    if (const auto* spot = std::get_if<BybitSpotClient>(&a.rest)) {
        return open_order_source_of(a, spot->base_url,
                                    [client = *spot] { return corvanite::bybit::client_spot::get_open_orders(client); });
    }
    const auto& linear = std::get<BybitClient>(a.rest);
    return open_order_source_of(a, linear.base_url,
                                [client = linear] { return corvanite::bybit::client::get_open_orders(client); });
}
}  // namespace bybit

namespace bitget {
OpenOrderSource open_order_source(const BitgetAdapter& a) {
    if (a.is_spot()) {
        return open_order_source_of(a, a.client.base_url,
                                    [client = a.spot_client()] { return corvanite::bitget::client_spot::get_open_orders(client); });
    }
    return open_order_source_of(a, a.client.base_url,
                                [client = a.client] { return corvanite::bitget::client::get_open_orders(client); });
}
}  // namespace bitget

namespace kraken {
OpenOrderSource open_order_source(const KrakenFuturesAdapter& a) {
    return open_order_source_of(a, a.client.base_url,
                                [client = a.client] { return corvanite::kraken::client::get_open_orders(client); });
}
}  // namespace kraken

namespace kraken_spot {
OpenOrderSource open_order_source(const KrakenSpotAdapter& a) {
    return open_order_source_of(a, a.client.base_url,
                                [client = a.client] { return corvanite::kraken::client_spot::get_open_orders(client); });
}
}  // namespace kraken_spot

}  // namespace corvanite::api_module
