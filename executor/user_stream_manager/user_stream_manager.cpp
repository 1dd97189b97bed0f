#include "executor/user_stream_manager/user_stream_manager.hpp"

#include <utility>

#include "exchange_lib/api/aster/client.hpp"
#include "exchange_lib/api/hyperliquid/rest.hpp"
#include "exchange_lib/api/kraken/rest_spot.hpp"
#include "exchange_lib/ws_api/deribit/order_ids.hpp"
#include "executor/user_stream_manager/aster.hpp"
#include "executor/user_stream_manager/binance.hpp"
#include "executor/user_stream_manager/bitget.hpp"
#include "executor/user_stream_manager/bybit.hpp"
#include "executor/user_stream_manager/deribit.hpp"
#include "executor/user_stream_manager/gateio.hpp"
#include "executor/user_stream_manager/hyperliquid.hpp"
#include "executor/user_stream_manager/kraken.hpp"
#include "executor/user_stream_manager/kucoin.hpp"
#include "executor/user_stream_manager/okx.hpp"
#include "executor/user_stream_manager/orderly.hpp"

namespace corvanite::user_stream_manager {

// Kinds in tag order; the test venue comes last.
struct UserStreamManager::Kinds {
    std::variant<BinanceFuturesKind, BinanceFuturesTestnetKind, BinancePortfolioMarginKind, BinanceSpotKind,
                 OkxSwapKind, OkxSpotKind, HyperliquidKind, AsterFuturesKind, AsterSpotKind, OrderlyKind,
                 GateioFuturesKind, GateioSpotKind, DeribitKind, BybitLinearKind, BybitSpotKind, BitgetFuturesKind,
                 BitgetSpotKind, KucoinFuturesKind, KucoinSpotKind, KrakenFuturesKind, KrakenSpotKind, ScriptedKind>
        v;
};

template <class Kind>
UserStreamManager::UserStreamManager(Executor runtime, Kind kind, events::EventSender event_tx)
    : runtime_(std::move(runtime)),
      kind_(std::make_unique<Kinds>(Kinds{decltype(Kinds::v)(std::in_place_type<Kind>, std::move(kind))})),
      event_tx_(std::move(event_tx)) {
    task_ = spawn();
}

template <class Kind>
const Kind& UserStreamManager::kind() const {
    return std::get<Kind>(kind_->v);
}

template <class Kind>
bool UserStreamManager::holds() const noexcept {
    return kind_ && std::holds_alternative<Kind>(kind_->v);
}

#define CORVANITE_USER_STREAM_KIND(K)                     \
    template const K& UserStreamManager::kind<K>() const; \
    template bool UserStreamManager::holds<K>() const noexcept;
CORVANITE_USER_STREAM_KIND(BinanceFuturesKind)
CORVANITE_USER_STREAM_KIND(BinanceFuturesTestnetKind)
CORVANITE_USER_STREAM_KIND(BinancePortfolioMarginKind)
CORVANITE_USER_STREAM_KIND(BinanceSpotKind)
CORVANITE_USER_STREAM_KIND(OkxSwapKind)
CORVANITE_USER_STREAM_KIND(OkxSpotKind)
CORVANITE_USER_STREAM_KIND(HyperliquidKind)
CORVANITE_USER_STREAM_KIND(AsterFuturesKind)
CORVANITE_USER_STREAM_KIND(AsterSpotKind)
CORVANITE_USER_STREAM_KIND(OrderlyKind)
CORVANITE_USER_STREAM_KIND(GateioFuturesKind)
CORVANITE_USER_STREAM_KIND(GateioSpotKind)
CORVANITE_USER_STREAM_KIND(DeribitKind)
CORVANITE_USER_STREAM_KIND(BybitLinearKind)
CORVANITE_USER_STREAM_KIND(BybitSpotKind)
CORVANITE_USER_STREAM_KIND(BitgetFuturesKind)
CORVANITE_USER_STREAM_KIND(BitgetSpotKind)
CORVANITE_USER_STREAM_KIND(KucoinFuturesKind)
CORVANITE_USER_STREAM_KIND(KucoinSpotKind)
CORVANITE_USER_STREAM_KIND(KrakenFuturesKind)
CORVANITE_USER_STREAM_KIND(KrakenSpotKind)
CORVANITE_USER_STREAM_KIND(ScriptedKind)
#undef CORVANITE_USER_STREAM_KIND

std::size_t UserStreamManager::tag() const noexcept { return kind_->v.index(); }

events::Product UserStreamManager::product() const noexcept {
    return std::visit([](const auto& k) { return k.product(); }, kind_->v);
}

UserStreamManager::UserStreamManager(UserStreamManager&& other) noexcept
    : runtime_(std::move(other.runtime_)),
      kind_(std::move(other.kind_)),
      task_(std::exchange(other.task_, runtime::TaskHandle())),
      event_tx_(std::move(other.event_tx_)) {}

UserStreamManager& UserStreamManager::operator=(UserStreamManager&& other) noexcept {
    if (this != &other) {
        task_.abort();
        runtime_ = std::move(other.runtime_);
        kind_ = std::move(other.kind_);
        task_ = std::exchange(other.task_, runtime::TaskHandle());
        event_tx_ = std::move(other.event_tx_);
    }
    return *this;
}

UserStreamManager::~UserStreamManager() { task_.abort(); }

UserStreamManager UserStreamManager::new_binance_v1(const corvanite::binance::futures::BinanceFuturesClient& client,
                                                    bool mm_host, events::EventSender event_tx, Executor runtime) {
    return UserStreamManager(std::move(runtime), binance_futures_kind(client, mm_host), std::move(event_tx));
}

UserStreamManager UserStreamManager::new_binance_v1_b(const corvanite::binance::futures::BinanceFuturesClient& client,
                                                      events::EventSender event_tx, Executor runtime) {
    return UserStreamManager(std::move(runtime), binance_futures_testnet_kind(client), std::move(event_tx));
}

UserStreamManager UserStreamManager::new_binance_portfolio(
    const corvanite::binance::portfolio::BinancePortfolioClient& client, bool mm_host, events::EventSender event_tx,
    Executor runtime) {
    return UserStreamManager(std::move(runtime), binance_portfolio_margin_kind(client, mm_host), std::move(event_tx));
}

UserStreamManager UserStreamManager::new_binance_spot_v1(credential::BinanceCredential credential, bool testnet,
                                                         api_module::SharedSymbols symbols,
                                                         events::EventSender event_tx, Executor runtime) {
    return UserStreamManager(std::move(runtime), BinanceSpotKind{std::move(credential), testnet, std::move(symbols)},
                             std::move(event_tx));
}

UserStreamManager UserStreamManager::new_aster_v1(aster::AsterClientKind client, events::EventSender event_tx,
                                                  Executor runtime) {
    return UserStreamManager(std::move(runtime), AsterFuturesKind{std::move(client)}, std::move(event_tx));
}

UserStreamManager UserStreamManager::new_aster_v1_b(aster::AsterClientKind client, api_module::SharedSymbols symbols,
                                                    events::EventSender event_tx, Executor runtime) {
    return UserStreamManager(std::move(runtime), AsterSpotKind{std::move(client), std::move(symbols)},
                             std::move(event_tx));
}

UserStreamManager UserStreamManager::new_okx_v1(credential::OkxCredential credential, bool simulated,
                                                events::EventSender event_tx, Executor runtime) {
    return UserStreamManager(std::move(runtime), OkxSwapKind{simulated, std::move(credential)}, std::move(event_tx));
}

UserStreamManager UserStreamManager::new_okx_spot_v1(credential::OkxCredential credential,
                                                     api_module::SharedSymbols symbols, bool simulated,
                                                     events::EventSender event_tx, Executor runtime) {
    return UserStreamManager(std::move(runtime), OkxSpotKind{simulated, std::move(symbols), std::move(credential)},
                             std::move(event_tx));
}

UserStreamManager UserStreamManager::new_hyperliquid_v1(std::string wallet_address, bool testnet, bool unified,
                                                        primitives::InstrumentKind market,
                                                        corvanite::hyperliquid::CoinMap coin_map,
                                                        events::EventSender event_tx, Executor runtime) {
    return UserStreamManager(std::move(runtime),
                             HyperliquidKind{std::move(wallet_address), testnet, unified, market, std::move(coin_map)},
                             std::move(event_tx));
}

UserStreamManager UserStreamManager::new_orderly_v1(credential::OrderlyCredential credential, bool testnet,
                                                    events::EventSender event_tx, Executor runtime) {
    return UserStreamManager(std::move(runtime), OrderlyKind{testnet, std::move(credential)}, std::move(event_tx));
}

UserStreamManager UserStreamManager::new_gateio_v1(credential::GateioCredential credential, std::string user_id,
                                                   bool testnet, bool single_currency, events::EventSender event_tx,
                                                   Executor runtime) {
    return UserStreamManager(std::move(runtime),
                             GateioFuturesKind{testnet, single_currency, std::move(user_id), std::move(credential)},
                             std::move(event_tx));
}

UserStreamManager UserStreamManager::new_gateio_spot_v1(credential::GateioCredential credential, bool testnet,
                                                        api_module::SharedSymbols symbols, events::EventSender event_tx,
                                                        Executor runtime) {
    return UserStreamManager(std::move(runtime), GateioSpotKind{testnet, std::move(symbols), std::move(credential)},
                             std::move(event_tx));
}

UserStreamManager UserStreamManager::new_kucoin_v1(credential::KucoinCredential credential, bool sandbox,
                                                   events::EventSender event_tx, Executor runtime) {
    return UserStreamManager(std::move(runtime), KucoinFuturesKind{sandbox, std::move(credential)}, std::move(event_tx));
}

UserStreamManager UserStreamManager::new_kucoin_spot_v1(credential::KucoinCredential credential,
                                                        api_module::SharedSymbols symbols, events::EventSender event_tx,
                                                        Executor runtime) {
    return UserStreamManager(std::move(runtime), KucoinSpotKind{std::move(symbols), std::move(credential)},
                             std::move(event_tx));
}

UserStreamManager UserStreamManager::new_deribit(credential::DeribitCredential credential, bool testnet,
                                                 primitives::InstrumentKind kind, api_module::SharedSymbols symbols,
                                                 ws_api::deribit::SharedOrderIds order_ids,
                                                 events::EventSender event_tx, Executor runtime) {
    return UserStreamManager(std::move(runtime),
                             DeribitKind{testnet, kind, std::move(symbols), std::move(order_ids), std::move(credential)},
                             std::move(event_tx));
}

UserStreamManager UserStreamManager::new_bybit_v1(credential::BybitCredential credential, bool testnet,
                                                  events::EventSender event_tx, Executor runtime) {
    return UserStreamManager(std::move(runtime), BybitLinearKind{testnet, std::move(credential)}, std::move(event_tx));
}

UserStreamManager UserStreamManager::new_bybit_spot_v1(credential::BybitCredential credential,
                                                       api_module::SharedSymbols symbols, bool testnet,
                                                       events::EventSender event_tx, Executor runtime) {
    return UserStreamManager(std::move(runtime), BybitSpotKind{testnet, std::move(symbols), std::move(credential)},
                             std::move(event_tx));
}

UserStreamManager UserStreamManager::new_bitget_v1(credential::BitgetCredential credential, bool uta,
                                                   events::EventSender event_tx, Executor runtime) {
    return UserStreamManager(std::move(runtime), BitgetFuturesKind{uta, std::move(credential)}, std::move(event_tx));
}

UserStreamManager UserStreamManager::new_bitget_spot_v1(credential::BitgetCredential credential, bool uta,
                                                        api_module::SharedSymbols symbols, events::EventSender event_tx,
                                                        Executor runtime) {
    return UserStreamManager(std::move(runtime), BitgetSpotKind{uta, std::move(symbols), std::move(credential)},
                             std::move(event_tx));
}

UserStreamManager UserStreamManager::new_kraken_v1(credential::KrakenCredential credential, bool demo,
                                                   events::EventSender event_tx, Executor runtime) {
    return UserStreamManager(std::move(runtime), KrakenFuturesKind{std::move(credential), demo}, std::move(event_tx));
}

UserStreamManager UserStreamManager::new_kraken_spot_v1(corvanite::kraken::KrakenSpotClient client,
                                                        api_module::SharedSymbols symbols, events::EventSender event_tx,
                                                        Executor runtime) {
    return UserStreamManager(std::move(runtime), KrakenSpotKind{std::move(client), std::move(symbols)},
                             std::move(event_tx));
}

UserStreamManager UserStreamManager::new_scripted(ScriptedKind kind, events::EventSender event_tx, Executor runtime) {
    return UserStreamManager(std::move(runtime), std::move(kind), std::move(event_tx));
}

runtime::TaskHandle UserStreamManager::spawn() const {
    return std::visit([&](const auto& k) { return k.spawn(runtime_, event_tx_); }, kind_->v);
}

void UserStreamManager::restart() {
    task_.abort();
    runtime::TaskHandle fresh = spawn();
    task_ = std::move(fresh);
}

}  // namespace corvanite::user_stream_manager
