#include "executor/mkt_stream_manager/mkt_stream_manager.hpp"

namespace corvanite::mkt_stream_manager {

MktStreamManager MktStreamManager::new_binance(Executor runtime, events::EventSender event_tx, std::size_t batch_size,
                                               bool vip, const std::vector<Instrument>& lite,
                                               std::vector<Instrument> full) {
    return MktStreamManager(Variant(std::in_place_type<binance::BinanceMktStreamManager>,
                                    binance::new_futures(std::move(runtime), std::move(event_tx), batch_size, vip, lite,
                                                         std::move(full))));
}

MktStreamManager MktStreamManager::new_binance_spot(Executor runtime, events::EventSender event_tx,
                                                    std::size_t batch_size, bool vip,
                                                    const std::vector<Instrument>& lite, bool testnet) {
    return MktStreamManager(Variant(std::in_place_type<binance::BinanceMktStreamManager>,
                                    binance::new_spot(std::move(runtime), std::move(event_tx), batch_size, vip, lite,
                                                      testnet)));
}

MktStreamManager MktStreamManager::new_binance_testnet(Executor runtime, events::EventSender event_tx,
                                                       std::vector<Instrument> lite) {
    return MktStreamManager(Variant(std::in_place_type<binance::BinanceMktStreamManager>,
                                    binance::spawn_testnet_streams(std::move(runtime), std::move(event_tx),
                                                                   std::move(lite))));
}

MktStreamManager MktStreamManager::new_okx(Executor runtime, events::EventSender event_tx, std::size_t batch_size,
                                           bool vip, const std::vector<Instrument>& lite, std::vector<Instrument> full) {
    return MktStreamManager(Variant(std::in_place_type<okx::OkxMktStreamManager>,
                                    okx::new_manager(std::move(runtime), std::move(event_tx), batch_size, vip, lite,
                                                     std::move(full))));
}

MktStreamManager MktStreamManager::new_hyperliquid(Executor runtime, events::EventSender event_tx,
                                                   std::size_t batch_size, bool testnet,
                                                   const std::vector<Instrument>& lite, std::vector<Instrument> full,
                                                   corvanite::hyperliquid::CoinMap coin_map) {
    return MktStreamManager(Variant(std::in_place_type<hyperliquid::HyperliquidMktStreamManager>,
                                    hyperliquid::new_manager(std::move(runtime), std::move(event_tx), batch_size,
                                                             testnet, lite, std::move(full), std::move(coin_map))));
}

MktStreamManager MktStreamManager::new_aster(Executor runtime, events::EventSender event_tx, std::size_t batch_size,
                                             bool testnet, bool spot, const std::vector<Instrument>& lite,
                                             std::vector<Instrument> full) {
    return MktStreamManager(Variant(std::in_place_type<aster::AsterMktStreamManager>,
                                    aster::new_manager(std::move(runtime), std::move(event_tx), batch_size, testnet,
                                                       spot, lite, std::move(full))));
}

MktStreamManager MktStreamManager::new_orderly(Executor runtime, events::EventSender event_tx, std::size_t batch_size,
                                               bool testnet, std::string account_id,
                                               const std::vector<Instrument>& lite, std::vector<Instrument> full) {
    return MktStreamManager(Variant(std::in_place_type<orderly::OrderlyMktStreamManager>,
                                    orderly::new_manager(std::move(runtime), std::move(event_tx), batch_size, testnet,
                                                         std::move(account_id), lite, std::move(full))));
}

MktStreamManager MktStreamManager::new_gateio(Executor runtime, events::EventSender event_tx, std::size_t batch_size,
                                              bool testnet, bool spot, const std::vector<Instrument>& lite,
                                              std::vector<Instrument> full) {
    return MktStreamManager(Variant(std::in_place_type<gateio::GateioMktStreamManager>,
                                    gateio::new_manager(std::move(runtime), std::move(event_tx), batch_size, testnet,
                                                        spot, lite, std::move(full))));
}

MktStreamManager MktStreamManager::new_deribit(Executor runtime, events::EventSender event_tx, std::size_t batch_size,
                                               bool testnet, const std::vector<Instrument>& lite,
                                               std::vector<Instrument> full) {
    return MktStreamManager(Variant(std::in_place_type<deribit::DeribitStreamManager>,
                                    deribit::new_manager(std::move(runtime), std::move(event_tx), batch_size, testnet,
                                                         lite, std::move(full))));
}

MktStreamManager MktStreamManager::new_bybit(Executor runtime, events::EventSender event_tx, std::size_t batch_size,
                                             bool testnet, bool is_spot, const std::vector<Instrument>& lite,
                                             std::vector<Instrument> full) {
    return MktStreamManager(Variant(std::in_place_type<bybit::BybitMktStreamManager>,
                                    bybit::new_manager(std::move(runtime), std::move(event_tx), batch_size, testnet,
                                                       is_spot, lite, std::move(full))));
}

MktStreamManager MktStreamManager::new_bitget(Executor runtime, events::EventSender event_tx, std::size_t batch_size,
                                              primitives::BitgetAccountMode mode, bool spot,
                                              const std::vector<Instrument>& lite, std::vector<Instrument> full) {
    return MktStreamManager(Variant(std::in_place_type<bitget::BitgetMktStreamManager>,
                                    bitget::new_manager(std::move(runtime), std::move(event_tx), batch_size, mode, spot,
                                                        lite, std::move(full))));
}

MktStreamManager MktStreamManager::new_kucoin(Executor runtime, events::EventSender event_tx, std::size_t batch_size,
                                              bool sandbox, bool spot, const std::vector<Instrument>& lite,
                                              std::vector<Instrument> full) {
    return MktStreamManager(Variant(std::in_place_type<kucoin::KucoinMktStreamManager>,
                                    kucoin::new_manager(std::move(runtime), std::move(event_tx), batch_size, sandbox,
                                                        spot, lite, std::move(full))));
}

MktStreamManager MktStreamManager::new_kraken(Executor runtime, events::EventSender event_tx, std::size_t batch_size,
                                              bool testnet, corvanite::kraken::KrakenFuturesClient client,
                                              const std::vector<Instrument>& lite, std::vector<Instrument> full) {
    return MktStreamManager(Variant(std::in_place_type<kraken::KrakenFuturesStreamManager>,
                                    kraken::new_manager(std::move(runtime), std::move(event_tx), batch_size, testnet,
                                                        std::move(client), lite, std::move(full))));
}

MktStreamManager MktStreamManager::new_kraken_spot(Executor runtime, events::EventSender event_tx,
                                                   std::size_t batch_size, corvanite::kraken::KrakenSpotClient client,
                                                   const std::vector<Instrument>& lite, std::vector<Instrument> full) {
    return MktStreamManager(Variant(std::in_place_type<kraken_spot::KrakenSpotStreamManager>,
                                    kraken_spot::new_manager(std::move(runtime), std::move(event_tx), batch_size,
                                                             std::move(client), lite, std::move(full))));
}

MktStreamManager MktStreamManager::new_scripted(Executor runtime, events::EventSender event_tx,
                                                std::size_t batch_size, bool vip, const std::vector<Instrument>& lite,
                                                std::vector<Instrument> full, scripted::SpawnChunk spawn) {
    scripted::Manager m{Core(std::move(runtime), std::move(event_tx), batch_size, vip, std::move(full)),
                        std::move(spawn)};
    m.start(lite);
    return MktStreamManager(Variant(std::in_place_type<scripted::Manager>, std::move(m)));
}

bool MktStreamManager::all_tasks_running() const {
    return std::visit([](const auto& m) { return m.all_tasks_running(); }, v_);
}

void MktStreamManager::refresh(const std::vector<Instrument>& instruments) {
    std::visit([&](auto& m) { m.refresh(instruments); }, v_);
}

void MktStreamManager::shutdown() {
    std::visit([](auto& m) { m.shutdown(); }, v_);
}

void MktStreamManager::abort_all_tasks() {
    std::visit([](auto& m) { m.abort_all_tasks(); }, v_);
}

const Core& MktStreamManager::core() const {
    return std::visit([](const auto& m) -> const Core& { return m.core; }, v_);
}

}  // namespace corvanite::mkt_stream_manager
