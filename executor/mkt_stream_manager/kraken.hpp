#pragma once
// Kraken's market-data managers, futures (kraken_v1) and spot (kraken_spot_v1): one ticker
// feed per chunk of `batch_size` instruments and one REST bar poller, since neither Kraken
// feed carries one-minute bars. The poller asks only for the executor's own symbols (its
// tickets', shared with the adapter) that are listed: a pass over every listed pair would be
// hundreds of public requests every 10 s. Trades are not streamed (the full list the
// executor gives is empty).
#include <cstddef>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "exchange_lib/api/kraken/rest.hpp"
#include "exchange_lib/api/kraken/rest_spot.hpp"
#include "exchange_lib/ws_api/symbol_list.hpp"
#include "executor/mkt_stream_manager/core.hpp"

namespace corvanite::mkt_stream_manager {

namespace kraken {

inline constexpr std::chrono::seconds kPollPeriod{10};
// How soon a symbol newly among the executor's own is polled, so that a new ticket has bars.
inline constexpr std::chrono::seconds kNewSymbolCheck{1};
inline constexpr std::int64_t kCandleWindowMs = 300000;

// Every 10 s (first pass at once, a late pass not made up, and a pass as soon as a symbol joins
// `own`), the last two "1m" candles of each listed instrument among `own` over
// [now - 5 min, now], oldest first, as MarketData; failures are skipped silently.
boost::asio::awaitable<void> poll_candles(corvanite::kraken::KrakenFuturesClient client,
                                          std::vector<Instrument> instruments, api_module::SharedSymbols own,
                                          events::EventSender event_tx);

struct KrakenFuturesStreamManager {
    Core core;
    corvanite::kraken::KrakenFuturesClient client;
    bool testnet = false;
    api_module::SharedSymbols own;
    std::optional<runtime::TaskHandle> poller;

    KrakenFuturesStreamManager(Core c, corvanite::kraken::KrakenFuturesClient cl, bool t, api_module::SharedSymbols o)
        : core(std::move(c)), client(std::move(cl)), testnet(t), own(std::move(o)) {}
    KrakenFuturesStreamManager(KrakenFuturesStreamManager&& o) noexcept;
    KrakenFuturesStreamManager& operator=(KrakenFuturesStreamManager&& o) noexcept;
    // A dropped manager leaves no poller running (the Core aborts the feeds).
    ~KrakenFuturesStreamManager();

    // Logs "spawned kraken market streams (bars via REST candle poll)".
    void start(const std::vector<Instrument>& instruments);
    void refresh(const std::vector<Instrument>& instruments);
    void shutdown();
    bool all_tasks_running() const;
    void abort_all_tasks();
};

// `own`: the executor's own symbols, which the poller reads at every pass (none polled when null).
KrakenFuturesStreamManager new_manager(Executor runtime, events::EventSender event_tx, std::size_t batch_size,
                                       bool testnet, corvanite::kraken::KrakenFuturesClient client,
                                       api_module::SharedSymbols own, const std::vector<Instrument>& lite,
                                       std::vector<Instrument> full);

}  // namespace kraken

namespace kraken_spot {

// The same pass over the OHLC method (pair and interval 1 only).
boost::asio::awaitable<void> poll_ohlc(corvanite::kraken::KrakenSpotClient client, std::vector<Instrument> instruments,
                                       api_module::SharedSymbols own, events::EventSender event_tx);

struct KrakenSpotStreamManager {
    Core core;
    corvanite::kraken::KrakenSpotClient client;
    api_module::SharedSymbols own;
    std::optional<runtime::TaskHandle> poller;

    KrakenSpotStreamManager(Core c, corvanite::kraken::KrakenSpotClient cl, api_module::SharedSymbols o)
        : core(std::move(c)), client(std::move(cl)), own(std::move(o)) {}
    KrakenSpotStreamManager(KrakenSpotStreamManager&& o) noexcept;
    KrakenSpotStreamManager& operator=(KrakenSpotStreamManager&& o) noexcept;
    ~KrakenSpotStreamManager();

    // Logs "spawned kraken spot market streams (bars via REST OHLC poll)".
    void start(const std::vector<Instrument>& instruments);
    void refresh(const std::vector<Instrument>& instruments);
    void shutdown();
    bool all_tasks_running() const;
    void abort_all_tasks();
};

KrakenSpotStreamManager new_manager(Executor runtime, events::EventSender event_tx, std::size_t batch_size,
                                    corvanite::kraken::KrakenSpotClient client, api_module::SharedSymbols own,
                                    const std::vector<Instrument>& lite, std::vector<Instrument> full);

}  // namespace kraken_spot

}  // namespace corvanite::mkt_stream_manager
