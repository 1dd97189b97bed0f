#pragma once
// Kraken's market-data managers, futures (kraken_v1) and spot (kraken_spot_v1): one ticker
// feed per chunk of `batch_size` instruments and one REST bar poller for the whole list,
// since neither Kraken feed carries one-minute bars. Trades are not streamed (the full list
// the executor gives is empty).
#include <cstddef>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "exchange_lib/api/kraken/rest.hpp"
#include "exchange_lib/api/kraken/rest_spot.hpp"
#include "executor/mkt_stream_manager/core.hpp"

namespace corvanite::mkt_stream_manager {

namespace kraken {

inline constexpr std::chrono::seconds kPollPeriod{10};
inline constexpr std::int64_t kCandleWindowMs = 300000;

// Every 10 s (first pass at once, a late pass not made up), the last two "1m" candles of each
// symbol over [now - 5 min, now], oldest first, as MarketData; failures are skipped silently.
boost::asio::awaitable<void> poll_candles(corvanite::kraken::KrakenFuturesClient client,
                                          std::vector<Instrument> instruments, events::EventSender event_tx);

struct KrakenFuturesStreamManager {
    Core core;
    corvanite::kraken::KrakenFuturesClient client;
    bool testnet = false;
    std::optional<runtime::TaskHandle> poller;

    KrakenFuturesStreamManager(Core c, corvanite::kraken::KrakenFuturesClient cl, bool t)
        : core(std::move(c)), client(std::move(cl)), testnet(t) {}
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

KrakenFuturesStreamManager new_manager(Executor runtime, events::EventSender event_tx, std::size_t batch_size,
                                       bool testnet, corvanite::kraken::KrakenFuturesClient client,
                                       const std::vector<Instrument>& lite, std::vector<Instrument> full);

}  // namespace kraken

namespace kraken_spot {

// The same pass over the OHLC method (pair and interval 1 only).
boost::asio::awaitable<void> poll_ohlc(corvanite::kraken::KrakenSpotClient client, std::vector<Instrument> instruments,
                                       events::EventSender event_tx);

struct KrakenSpotStreamManager {
    Core core;
    corvanite::kraken::KrakenSpotClient client;
    std::optional<runtime::TaskHandle> poller;

    KrakenSpotStreamManager(Core c, corvanite::kraken::KrakenSpotClient cl) : core(std::move(c)), client(std::move(cl)) {}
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
                                    corvanite::kraken::KrakenSpotClient client, const std::vector<Instrument>& lite,
                                    std::vector<Instrument> full);

}  // namespace kraken_spot

}  // namespace corvanite::mkt_stream_manager
