#pragma once
// An executor's one private user-data stream. The manager keeps the stream's whole
// configuration (its kind) so that it can build the same stream again whenever the
// executor finds its task ended.
//
// Every kind offers `TaskHandle spawn(runtime, event_tx) const`: it builds its stream from
// copies of what it carries (the kind stays unchanged) and runs the stream's loop on a task
// of its own. The choice over the kinds lives in user_stream_manager.cpp, so that a unit
// holding a manager does not compile every venue's stream types. Adding a kind is adding it
// to the choice there (in tag order), its constructor below, and one instantiation line.
#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/credential.hpp"
#include "exchange_lib/primitives/instrument_kind.hpp"
#include "exchange_lib/primitives/symbol.hpp"
#include "exchange_lib/runtime/task.hpp"
#include "exchange_lib/ws_api/symbol_list.hpp"
#include "executor/user_stream_manager/scripted.hpp"

// The venues' clients are only named here (their headers are heavy); the aliases are the
// ones their headers declare.
namespace corvanite::binance {
namespace futures {
struct BinanceFuturesClient;
}
namespace portfolio {
struct BinancePortfolioClient;
}
}  // namespace corvanite::binance
namespace corvanite::aster {
struct AsterV1Client;
struct AsterClient;
struct AsterSpotClient;
using AsterClientKind = std::variant<AsterV1Client, AsterClient, AsterSpotClient>;
}  // namespace corvanite::aster
namespace corvanite::hyperliquid {
using CoinMap = std::unordered_map<std::string, primitives::Symbol>;
}
namespace corvanite::kraken {
struct KrakenSpotClient;
}
namespace corvanite::ws_api::deribit {
class OrderIds;
using SharedOrderIds = std::shared_ptr<OrderIds>;
}  // namespace corvanite::ws_api::deribit

namespace corvanite::user_stream_manager {

using Executor = boost::asio::any_io_executor;

class UserStreamManager {
public:
    UserStreamManager(UserStreamManager&& other) noexcept;
    UserStreamManager& operator=(UserStreamManager&& other) noexcept;
    UserStreamManager(const UserStreamManager&) = delete;
    UserStreamManager& operator=(const UserStreamManager&) = delete;
    // Aborts the stream task: a dropped manager leaves no stream running.
    ~UserStreamManager();

    // binance_v1, live (listen key on the futures host; `mm_host`: market-maker stream host).
    static UserStreamManager new_binance_v1(const corvanite::binance::futures::BinanceFuturesClient& client,
                                            bool mm_host, events::EventSender event_tx, Executor runtime);
    // binance_v1, testnet: the testnet REST client and stream host.
    static UserStreamManager new_binance_v1_b(const corvanite::binance::futures::BinanceFuturesClient& client,
                                              events::EventSender event_tx, Executor runtime);
    // Portfolio margin (path /private/pm); no executor kind builds it today.
    static UserStreamManager new_binance_portfolio(const corvanite::binance::portfolio::BinancePortfolioClient& client,
                                                   bool mm_host, events::EventSender event_tx, Executor runtime);
    // binance_spot_v1: `symbols` is the adapter's shared list.
    static UserStreamManager new_binance_spot_v1(credential::BinanceCredential credential, bool testnet,
                                                 api_module::SharedSymbols symbols, events::EventSender event_tx,
                                                 Executor runtime);

    // okx_v1 (swaps) and okx_spot_v1 (`symbols` is the spot adapter's shared list); `simulated`:
    // OKX's demo trading.
    static UserStreamManager new_okx_v1(credential::OkxCredential credential, bool simulated,
                                        events::EventSender event_tx, Executor runtime);
    static UserStreamManager new_okx_spot_v1(credential::OkxCredential credential, api_module::SharedSymbols symbols,
                                             bool simulated, events::EventSender event_tx, Executor runtime);

    // aster_v1: futures (v1 or v3 client) and spot (the executor's traded pairs, whatever the quote).
    static UserStreamManager new_aster_v1(aster::AsterClientKind client, events::EventSender event_tx,
                                          Executor runtime);
    static UserStreamManager new_aster_v1_b(aster::AsterClientKind client, api_module::SharedSymbols symbols,
                                            events::EventSender event_tx, Executor runtime);

    // gateio_v1 (USDT futures: the account's user id; `single_currency` leaves out the balance
    // channel) and gateio_spot_v1 (`symbols` is the spot adapter's shared list).
    // hyperliquid_v1: the account stream of `wallet_address` (perpetual, or spot with the spot
    // coin map).
    static UserStreamManager new_hyperliquid_v1(std::string wallet_address, bool testnet, bool unified,
                                                primitives::InstrumentKind market,
                                                corvanite::hyperliquid::CoinMap coin_map, events::EventSender event_tx,
                                                Executor runtime);
    // orderly_v1: the account's private stream on the live or testnet host.
    static UserStreamManager new_orderly_v1(credential::OrderlyCredential credential, bool testnet,
                                            events::EventSender event_tx, Executor runtime);
    static UserStreamManager new_gateio_v1(credential::GateioCredential credential, std::string user_id, bool testnet,
                                           bool single_currency, events::EventSender event_tx, Executor runtime);
    static UserStreamManager new_gateio_spot_v1(credential::GateioCredential credential, bool testnet,
                                                api_module::SharedSymbols symbols, events::EventSender event_tx,
                                                Executor runtime);

    // deribit_v1 and deribit_spot_v1 (`symbols`: the spot adapter's shared list, or none);
    // `order_ids`: the adapter's order-entry map.
    static UserStreamManager new_deribit(credential::DeribitCredential credential, bool testnet,
                                         primitives::InstrumentKind kind, api_module::SharedSymbols symbols,
                                         ws_api::deribit::SharedOrderIds order_ids, events::EventSender event_tx,
                                         Executor runtime);

    // bybit_v1 (linear) and bybit_spot_v1 (`symbols` is the spot adapter's shared list).
    static UserStreamManager new_bybit_v1(credential::BybitCredential credential, bool testnet,
                                          events::EventSender event_tx, Executor runtime);
    static UserStreamManager new_bybit_spot_v1(credential::BybitCredential credential, api_module::SharedSymbols symbols,
                                               bool testnet, events::EventSender event_tx, Executor runtime);

    // bitget_v1 and bitget_spot_v1 (`symbols` is the spot adapter's shared list); `uta`: the
    // unified account's streams.
    static UserStreamManager new_bitget_v1(credential::BitgetCredential credential, bool uta,
                                           events::EventSender event_tx, Executor runtime);
    static UserStreamManager new_bitget_spot_v1(credential::BitgetCredential credential, bool uta,
                                                api_module::SharedSymbols symbols, events::EventSender event_tx,
                                                Executor runtime);
    // kucoin_v1 (`sandbox`: the futures sandbox host for the token) and kucoin_spot_v1
    // (`symbols` is the spot adapter's shared list).
    static UserStreamManager new_kucoin_v1(credential::KucoinCredential credential, bool sandbox,
                                           events::EventSender event_tx, Executor runtime);
    static UserStreamManager new_kucoin_spot_v1(credential::KucoinCredential credential,
                                                api_module::SharedSymbols symbols, events::EventSender event_tx,
                                                Executor runtime);
    // kraken_v1 (`demo`: the futures demo host) and kraken_spot_v1 (the REST client fetches
    // the WebSocket token; `symbols` is the spot adapter's shared list).
    static UserStreamManager new_kraken_v1(credential::KrakenCredential credential, bool demo,
                                           events::EventSender event_tx, Executor runtime);
    static UserStreamManager new_kraken_spot_v1(corvanite::kraken::KrakenSpotClient client,
                                                api_module::SharedSymbols symbols, events::EventSender event_tx,
                                                Executor runtime);

    static UserStreamManager new_scripted(ScriptedKind kind, events::EventSender event_tx, Executor runtime);

    // Aborts the current task (it may have ended already) and runs an identical new stream.
    void restart();

    bool task_finished() const noexcept { return task_.is_finished(); }
    const runtime::TaskHandle& task() const noexcept { return task_; }
    // The product whose records this stream's executor takes (the account's others are not its).
    events::Product product() const noexcept;
    // The kind's position in tag order (binance_v1 0, ..., the test venue last).
    std::size_t tag() const noexcept;
    // The kind held (std::bad_variant_access for another), for that venue's code and tests.
    template <class Kind>
    const Kind& kind() const;
    template <class Kind>
    bool holds() const noexcept;

private:
    struct Kinds;
    template <class Kind>
    UserStreamManager(Executor runtime, Kind kind, events::EventSender event_tx);
    runtime::TaskHandle spawn() const;

    Executor runtime_;
    std::unique_ptr<Kinds> kind_;
    runtime::TaskHandle task_;
    events::EventSender event_tx_;
};

}  // namespace corvanite::user_stream_manager
