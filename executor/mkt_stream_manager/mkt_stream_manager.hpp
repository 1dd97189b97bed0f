#pragma once
// An executor's market-data streams: a choice over the exchanges' manager records. Every
// record offers start/refresh/shutdown/all_tasks_running/abort_all_tasks over a Core, so
// the operations here dispatch without a case per exchange.
//
// This header names no venue's records: the choice lives in mkt_stream_manager.cpp, so a unit
// holding a manager does not compile every venue's stream types. Adding an exchange is adding
// its record to the choice there (in tag order), its constructor below, and one
// instantiation line.
//
// The executor builds it once after warm-up, asks all_tasks_running() every 30 s and
// refreshes when a task has ended, and shuts it down when it stops.
#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include <memory>
#include <unordered_map>

#include "exchange_lib/primitives/account.hpp"
#include "exchange_lib/primitives/symbol.hpp"
#include "exchange_lib/ws_api/symbol_list.hpp"
#include "executor/mkt_stream_manager/core.hpp"
#include "executor/mkt_stream_manager/scripted.hpp"

namespace corvanite::kraken {
struct KrakenFuturesClient;  // api/kraken/rest.hpp
struct KrakenSpotClient;     // api/kraken/rest_spot.hpp
}  // namespace corvanite::kraken

namespace corvanite::hyperliquid {
using CoinMap = std::unordered_map<std::string, primitives::Symbol>;  // as in api/hyperliquid/rest.hpp
}

namespace corvanite::mkt_stream_manager {

class MktStreamManager {
public:
    // Takes one venue's record (binance::BinanceMktStreamManager, ..., scripted::Manager).
    template <class Record>
    explicit MktStreamManager(Record record);
    MktStreamManager(MktStreamManager&& other) noexcept;
    MktStreamManager& operator=(MktStreamManager&& other) noexcept;
    MktStreamManager(const MktStreamManager&) = delete;
    MktStreamManager& operator=(const MktStreamManager&) = delete;
    ~MktStreamManager();

    // Binance live futures (lite and full connections), spot, and the futures testnet
    // (chunks of 50, lite only).
    static MktStreamManager new_binance(Executor runtime, events::EventSender event_tx, std::size_t batch_size,
                                        bool vip, const std::vector<Instrument>& lite, std::vector<Instrument> full);
    static MktStreamManager new_binance_spot(Executor runtime, events::EventSender event_tx, std::size_t batch_size,
                                             bool vip, const std::vector<Instrument>& lite, bool testnet);
    static MktStreamManager new_binance_testnet(Executor runtime, events::EventSender event_tx,
                                                std::vector<Instrument> lite);

    // OKX swaps and spot: chunks of `batch_size` (at least 1), lite and full.
    static MktStreamManager new_okx(Executor runtime, events::EventSender event_tx, std::size_t batch_size, bool vip,
                                    const std::vector<Instrument>& lite, std::vector<Instrument> full);

    // Aster futures or spot: chunks of `batch_size` (at least 1), lite and full.
    static MktStreamManager new_aster(Executor runtime, events::EventSender event_tx, std::size_t batch_size,
                                      bool testnet, bool spot, const std::vector<Instrument>& lite,
                                      std::vector<Instrument> full);
    // Orderly perpetuals on the account's stream address: chunks of `batch_size` (at least 1),
    // bbo and one-minute klines for the lite list, trades for the full list.
    static MktStreamManager new_orderly(Executor runtime, events::EventSender event_tx, std::size_t batch_size,
                                        bool testnet, std::string account_id, const std::vector<Instrument>& lite,
                                        std::vector<Instrument> full);

    // Gate.io USDT futures or spot: chunks of `batch_size` (at least 1), lite and full.
    // Hyperliquid perpetuals or spot: chunks of `batch_size` (at least 1); every stream gets a
    // copy of `coin_map` to name its coins.
    static MktStreamManager new_hyperliquid(Executor runtime, events::EventSender event_tx, std::size_t batch_size,
                                            bool testnet, const std::vector<Instrument>& lite,
                                            std::vector<Instrument> full, corvanite::hyperliquid::CoinMap coin_map);

    static MktStreamManager new_gateio(Executor runtime, events::EventSender event_tx, std::size_t batch_size,
                                       bool testnet, bool spot, const std::vector<Instrument>& lite,
                                       std::vector<Instrument> full);

    // Deribit perpetuals and spot: chunks of `batch_size` (at least 1) with ticker and chart
    // channels; trades for the full list.
    static MktStreamManager new_deribit(Executor runtime, events::EventSender event_tx, std::size_t batch_size,
                                        bool testnet, const std::vector<Instrument>& lite, std::vector<Instrument> full);

    // Bybit linear (is_spot false) or spot: chunks of `batch_size` (at least 1), lite and full.
    static MktStreamManager new_bybit(Executor runtime, events::EventSender event_tx, std::size_t batch_size,
                                      bool testnet, bool is_spot, const std::vector<Instrument>& lite,
                                      std::vector<Instrument> full);

    // Bitget futures or spot: chunks of `batch_size` (at least 1), classic or unified streams by `mode`.
    static MktStreamManager new_bitget(Executor runtime, events::EventSender event_tx, std::size_t batch_size,
                                       primitives::BitgetAccountMode mode, bool spot,
                                       const std::vector<Instrument>& lite, std::vector<Instrument> full);
    // KuCoin futures or spot: chunks of `batch_size` (at least 1), lite and full.
    static MktStreamManager new_kucoin(Executor runtime, events::EventSender event_tx, std::size_t batch_size,
                                       bool sandbox, bool spot, const std::vector<Instrument>& lite,
                                       std::vector<Instrument> full);
    // Kraken futures and spot: ticker feeds over chunks of `batch_size` (at least 1) and one
    // REST bar poller on `client` for the listed symbols among `own`, the executor's own.
    static MktStreamManager new_kraken(Executor runtime, events::EventSender event_tx, std::size_t batch_size,
                                       bool testnet, corvanite::kraken::KrakenFuturesClient client,
                                       api_module::SharedSymbols own, const std::vector<Instrument>& lite,
                                       std::vector<Instrument> full);
    static MktStreamManager new_kraken_spot(Executor runtime, events::EventSender event_tx, std::size_t batch_size,
                                            corvanite::kraken::KrakenSpotClient client, api_module::SharedSymbols own,
                                            const std::vector<Instrument>& lite, std::vector<Instrument> full);

    // The test venue, its tasks spawned by `spawn`.
    static MktStreamManager new_scripted(Executor runtime, events::EventSender event_tx, std::size_t batch_size,
                                         bool vip, const std::vector<Instrument>& lite,
                                         std::vector<Instrument> full, scripted::SpawnChunk spawn);

    bool all_tasks_running() const;
    // Aborts every task and starts again over `instruments` (lite) and the unchanged full list.
    void refresh(const std::vector<Instrument>& instruments);
    void shutdown();
    void abort_all_tasks();

    // The record's position in tag order (Binance 0, ..., the test venue last).
    std::size_t tag() const noexcept;
    const Core& core() const;
    // The venue's own record, for that venue's code and tests (std::bad_variant_access when
    // the manager holds another venue's).
    template <class Record>
    Record& record();
    template <class Record>
    const Record& record() const;
    template <class Record>
    bool holds() const noexcept;

private:
    struct Records;
    std::unique_ptr<Records> v_;
};

}  // namespace corvanite::mkt_stream_manager
