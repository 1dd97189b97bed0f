#include "executor/mkt_stream_manager/mkt_stream_manager.hpp"

#include <variant>

#include "exchange_lib/api/hyperliquid/rest.hpp"
#include "exchange_lib/api/kraken/rest.hpp"
#include "exchange_lib/api/kraken/rest_spot.hpp"
#include "executor/mkt_stream_manager/aster.hpp"
#include "executor/mkt_stream_manager/binance.hpp"
#include "executor/mkt_stream_manager/bitget.hpp"
#include "executor/mkt_stream_manager/bybit.hpp"
#include "executor/mkt_stream_manager/deribit.hpp"
#include "executor/mkt_stream_manager/gateio.hpp"
#include "executor/mkt_stream_manager/hyperliquid.hpp"
#include "executor/mkt_stream_manager/kraken.hpp"
#include "executor/mkt_stream_manager/kucoin.hpp"
#include "executor/mkt_stream_manager/okx.hpp"
#include "executor/mkt_stream_manager/orderly.hpp"

namespace corvanite::mkt_stream_manager {

// Exchanges in tag order (the order of ApiModule); the test venue comes last.
struct MktStreamManager::Records {
    std::variant<binance::BinanceMktStreamManager, okx::OkxMktStreamManager, hyperliquid::HyperliquidMktStreamManager,
                 aster::AsterMktStreamManager, orderly::OrderlyMktStreamManager, gateio::GateioMktStreamManager,
                 deribit::DeribitStreamManager, bybit::BybitMktStreamManager, bitget::BitgetMktStreamManager,
                 kucoin::KucoinMktStreamManager, kraken::KrakenFuturesStreamManager,
                 kraken_spot::KrakenSpotStreamManager, scripted::Manager>
        v;
};

template <class Record>
MktStreamManager::MktStreamManager(Record record)
    : v_(std::make_unique<Records>(Records{decltype(Records::v)(std::in_place_type<Record>, std::move(record))})) {}

MktStreamManager::MktStreamManager(MktStreamManager&& other) noexcept = default;
MktStreamManager& MktStreamManager::operator=(MktStreamManager&& other) noexcept = default;
MktStreamManager::~MktStreamManager() = default;

template <class Record>
Record& MktStreamManager::record() {
    return std::get<Record>(v_->v);
}

template <class Record>
const Record& MktStreamManager::record() const {
    return std::get<Record>(v_->v);
}

template <class Record>
bool MktStreamManager::holds() const noexcept {
    return v_ && std::holds_alternative<Record>(v_->v);
}

#define CORVANITE_MKT_STREAM_RECORD(R)                      \
    template MktStreamManager::MktStreamManager(R);         \
    template R& MktStreamManager::record<R>();              \
    template const R& MktStreamManager::record<R>() const;  \
    template bool MktStreamManager::holds<R>() const noexcept;
CORVANITE_MKT_STREAM_RECORD(binance::BinanceMktStreamManager)
CORVANITE_MKT_STREAM_RECORD(okx::OkxMktStreamManager)
CORVANITE_MKT_STREAM_RECORD(hyperliquid::HyperliquidMktStreamManager)
CORVANITE_MKT_STREAM_RECORD(aster::AsterMktStreamManager)
CORVANITE_MKT_STREAM_RECORD(orderly::OrderlyMktStreamManager)
CORVANITE_MKT_STREAM_RECORD(gateio::GateioMktStreamManager)
CORVANITE_MKT_STREAM_RECORD(deribit::DeribitStreamManager)
CORVANITE_MKT_STREAM_RECORD(bybit::BybitMktStreamManager)
CORVANITE_MKT_STREAM_RECORD(bitget::BitgetMktStreamManager)
CORVANITE_MKT_STREAM_RECORD(kucoin::KucoinMktStreamManager)
CORVANITE_MKT_STREAM_RECORD(kraken::KrakenFuturesStreamManager)
CORVANITE_MKT_STREAM_RECORD(kraken_spot::KrakenSpotStreamManager)
CORVANITE_MKT_STREAM_RECORD(scripted::Manager)
#undef CORVANITE_MKT_STREAM_RECORD

std::size_t MktStreamManager::tag() const noexcept { return v_->v.index(); }

MktStreamManager MktStreamManager::new_binance(Executor runtime, events::EventSender event_tx, std::size_t batch_size,
                                               bool vip, const std::vector<Instrument>& lite,
                                               std::vector<Instrument> full) {
    return MktStreamManager(binance::BinanceMktStreamManager(
        binance::new_futures(std::move(runtime), std::move(event_tx), batch_size, vip, lite, std::move(full))));
}

MktStreamManager MktStreamManager::new_binance_spot(Executor runtime, events::EventSender event_tx,
                                                    std::size_t batch_size, bool vip,
                                                    const std::vector<Instrument>& lite, bool testnet) {
    return MktStreamManager(binance::BinanceMktStreamManager(
        binance::new_spot(std::move(runtime), std::move(event_tx), batch_size, vip, lite, testnet)));
}

MktStreamManager MktStreamManager::new_binance_testnet(Executor runtime, events::EventSender event_tx,
                                                       std::vector<Instrument> lite) {
    return MktStreamManager(binance::BinanceMktStreamManager(
        binance::spawn_testnet_streams(std::move(runtime), std::move(event_tx), std::move(lite))));
}

MktStreamManager MktStreamManager::new_okx(Executor runtime, events::EventSender event_tx, std::size_t batch_size,
                                           bool vip, const std::vector<Instrument>& lite, std::vector<Instrument> full) {
    return MktStreamManager(okx::OkxMktStreamManager(
        okx::new_manager(std::move(runtime), std::move(event_tx), batch_size, vip, lite, std::move(full))));
}

MktStreamManager MktStreamManager::new_hyperliquid(Executor runtime, events::EventSender event_tx,
                                                   std::size_t batch_size, bool testnet,
                                                   const std::vector<Instrument>& lite, std::vector<Instrument> full,
                                                   corvanite::hyperliquid::CoinMap coin_map) {
    return MktStreamManager(hyperliquid::HyperliquidMktStreamManager(
        hyperliquid::new_manager(std::move(runtime), std::move(event_tx), batch_size, testnet, lite, std::move(full),
                                 std::move(coin_map))));
}

MktStreamManager MktStreamManager::new_aster(Executor runtime, events::EventSender event_tx, std::size_t batch_size,
                                             bool testnet, bool spot, const std::vector<Instrument>& lite,
                                             std::vector<Instrument> full) {
    return MktStreamManager(aster::AsterMktStreamManager(
        aster::new_manager(std::move(runtime), std::move(event_tx), batch_size, testnet, spot, lite, std::move(full))));
}

MktStreamManager MktStreamManager::new_orderly(Executor runtime, events::EventSender event_tx, std::size_t batch_size,
                                               bool testnet, std::string account_id,
                                               const std::vector<Instrument>& lite, std::vector<Instrument> full) {
    return MktStreamManager(orderly::OrderlyMktStreamManager(
        orderly::new_manager(std::move(runtime), std::move(event_tx), batch_size, testnet, std::move(account_id), lite,
                             std::move(full))));
}

MktStreamManager MktStreamManager::new_gateio(Executor runtime, events::EventSender event_tx, std::size_t batch_size,
                                              bool testnet, bool spot, const std::vector<Instrument>& lite,
                                              std::vector<Instrument> full) {
    return MktStreamManager(gateio::GateioMktStreamManager(
        gateio::new_manager(std::move(runtime), std::move(event_tx), batch_size, testnet, spot, lite,
                            std::move(full))));
}

MktStreamManager MktStreamManager::new_deribit(Executor runtime, events::EventSender event_tx, std::size_t batch_size,
                                               bool testnet, const std::vector<Instrument>& lite,
                                               std::vector<Instrument> full) {
    return MktStreamManager(deribit::DeribitStreamManager(
        deribit::new_manager(std::move(runtime), std::move(event_tx), batch_size, testnet, lite, std::move(full))));
}

MktStreamManager MktStreamManager::new_bybit(Executor runtime, events::EventSender event_tx, std::size_t batch_size,
                                             bool testnet, bool is_spot, const std::vector<Instrument>& lite,
                                             std::vector<Instrument> full) {
    return MktStreamManager(bybit::BybitMktStreamManager(
        bybit::new_manager(std::move(runtime), std::move(event_tx), batch_size, testnet, is_spot, lite,
                           std::move(full))));
}

MktStreamManager MktStreamManager::new_bitget(Executor runtime, events::EventSender event_tx, std::size_t batch_size,
                                              primitives::BitgetAccountMode mode, bool spot,
                                              const std::vector<Instrument>& lite, std::vector<Instrument> full) {
    return MktStreamManager(bitget::BitgetMktStreamManager(
        bitget::new_manager(std::move(runtime), std::move(event_tx), batch_size, mode, spot, lite, std::move(full))));
}

MktStreamManager MktStreamManager::new_kucoin(Executor runtime, events::EventSender event_tx, std::size_t batch_size,
                                              bool sandbox, bool spot, const std::vector<Instrument>& lite,
                                              std::vector<Instrument> full) {
    return MktStreamManager(kucoin::KucoinMktStreamManager(
        kucoin::new_manager(std::move(runtime), std::move(event_tx), batch_size, sandbox, spot, lite,
                            std::move(full))));
}

MktStreamManager MktStreamManager::new_kraken(Executor runtime, events::EventSender event_tx, std::size_t batch_size,
                                              bool testnet, corvanite::kraken::KrakenFuturesClient client,
                                              api_module::SharedSymbols own, const std::vector<Instrument>& lite,
                                              std::vector<Instrument> full) {
    return MktStreamManager(kraken::KrakenFuturesStreamManager(
        kraken::new_manager(std::move(runtime), std::move(event_tx), batch_size, testnet, std::move(client),
                            std::move(own), lite, std::move(full))));
}

MktStreamManager MktStreamManager::new_kraken_spot(Executor runtime, events::EventSender event_tx,
                                                   std::size_t batch_size, corvanite::kraken::KrakenSpotClient client,
                                                   api_module::SharedSymbols own, const std::vector<Instrument>& lite,
                                                   std::vector<Instrument> full) {
    return MktStreamManager(kraken_spot::KrakenSpotStreamManager(
        kraken_spot::new_manager(std::move(runtime), std::move(event_tx), batch_size, std::move(client),
                                 std::move(own), lite, std::move(full))));
}

MktStreamManager MktStreamManager::new_scripted(Executor runtime, events::EventSender event_tx,
                                                std::size_t batch_size, bool vip, const std::vector<Instrument>& lite,
                                                std::vector<Instrument> full, scripted::SpawnChunk spawn) {
    scripted::Manager m{Core(std::move(runtime), std::move(event_tx), batch_size, vip, std::move(full)),
                        std::move(spawn)};
    m.start(lite);
    return MktStreamManager(scripted::Manager(
        std::move(m)));
}

bool MktStreamManager::all_tasks_running() const {
    return std::visit([](const auto& m) { return m.all_tasks_running(); }, v_->v);
}

void MktStreamManager::refresh(const std::vector<Instrument>& instruments) {
    std::visit([&](auto& m) { m.refresh(instruments); }, v_->v);
}

void MktStreamManager::shutdown() {
    std::visit([](auto& m) { m.shutdown(); }, v_->v);
}

void MktStreamManager::abort_all_tasks() {
    std::visit([](auto& m) { m.abort_all_tasks(); }, v_->v);
}

const Core& MktStreamManager::core() const {
    return std::visit([](const auto& m) -> const Core& { return m.core; }, v_->v);
}

}  // namespace corvanite::mkt_stream_manager
