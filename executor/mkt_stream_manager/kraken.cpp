#include "executor/mkt_stream_manager/kraken.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <utility>

#include "exchange_lib/api/kraken/endpoints.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"
#include "exchange_lib/runtime/interval.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/kraken.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/kraken_spot.hpp"

namespace corvanite::mkt_stream_manager {

namespace {

constexpr std::string_view kTarget = "executor::mkt_stream_manager::kraken";
constexpr std::string_view kSpotTarget = "executor::mkt_stream_manager::kraken_spot";

// The last two bars of a time-ordered list, oldest first.
void send_latest_two(const events::EventSender& tx, primitives::Exchange exchange, const primitives::Symbol& symbol,
                     const std::vector<primitives::Bar>& bars) {
    const std::size_t from = bars.size() > 2 ? bars.size() - 2 : 0;
    for (std::size_t i = from; i < bars.size(); ++i) {
        tx.send(events::ev::MarketData{primitives::DataMsg{exchange, symbol, bars[i], utils::now_ms()}});
    }
}

void abort_poller(std::optional<runtime::TaskHandle>& p) {
    if (p) p->abort();
    p.reset();
}

std::uint8_t lite_channel(Family f) { return f == Family::Lite ? 0 : 1; }

bool holds(const std::vector<primitives::Symbol>& list, const primitives::Symbol& s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

// Awaits `poll(instrument)` for each listed instrument among the executor's own symbols, one
// at a time in list order: a pass at once, then every poll period (a late pass is not made up),
// and sooner when a symbol joins the own ones, so that a new ticket has its bars at once.
template <class Poll>
boost::asio::awaitable<void> poll_own_symbols(std::vector<Instrument> listed, api_module::SharedSymbols own,
                                              Poll poll) {
    using runtime::Clock;
    auto ex = co_await boost::asio::this_coro::executor;
    runtime::Interval check(ex, std::chrono::duration_cast<Clock::duration>(kraken::kNewSymbolCheck));
    std::vector<primitives::Symbol> polled;  // the own symbols at the last pass
    std::optional<Clock::time_point> next_pass;
    for (;;) {
        co_await check.tick();
        std::vector<primitives::Symbol> wanted;
        if (own) wanted = own->snapshot();
        const bool joined = std::any_of(wanted.begin(), wanted.end(),
                                        [&polled](const primitives::Symbol& s) { return !holds(polled, s); });
        const Clock::time_point now = Clock::now();
        if (next_pass && now < *next_pass && !joined) continue;
        next_pass = now + std::chrono::duration_cast<Clock::duration>(kraken::kPollPeriod);
        polled = wanted;
        for (const Instrument& i : listed) {
            if (holds(wanted, i.symbol)) co_await poll(i);
        }
    }
}

}  // namespace

namespace kraken {

boost::asio::awaitable<void> poll_candles(corvanite::kraken::KrakenFuturesClient client,
                                          std::vector<Instrument> instruments, api_module::SharedSymbols own,
                                          events::EventSender event_tx) {
    co_await poll_own_symbols(
        std::move(instruments), std::move(own),
        [&client, &event_tx](const Instrument& i) -> boost::asio::awaitable<void> {
            const std::int64_t to = utils::now_ms();
            auto bars = co_await corvanite::kraken::client::get_candles(
                client, exchange::kraken::futures_symbol_to_native(i.symbol), "1m", to - kCandleWindowMs, to);
            if (bars) send_latest_two(event_tx, primitives::Exchange::KrakenFutures, i.symbol, *bars);
        });
}

KrakenFuturesStreamManager::KrakenFuturesStreamManager(KrakenFuturesStreamManager&& o) noexcept
    : core(std::move(o.core)),
      client(std::move(o.client)),
      testnet(o.testnet),
      own(std::move(o.own)),
      poller(std::move(o.poller)) {
    o.poller.reset();
}

KrakenFuturesStreamManager& KrakenFuturesStreamManager::operator=(KrakenFuturesStreamManager&& o) noexcept {
    if (this != &o) {
        abort_poller(poller);
        core = std::move(o.core);
        client = std::move(o.client);
        testnet = o.testnet;
        own = std::move(o.own);
        poller = std::move(o.poller);
        o.poller.reset();
    }
    return *this;
}

KrakenFuturesStreamManager::~KrakenFuturesStreamManager() { abort_poller(poller); }

void KrakenFuturesStreamManager::start(const std::vector<Instrument>& instruments) {
    namespace mds = mkt_data_stream::kraken;
    core.start(instruments, [&](Family family, std::vector<Instrument> chunk) {
        return mds::spawn(core.runtime,
                          mds::KrakenFuturesMarketStream(std::move(chunk), {lite_channel(family)}, core.event_tx, testnet));
    });
    if (!instruments.empty()) poller = runtime::spawn(core.runtime, poll_candles(client, instruments, own, core.event_tx));
    log::info(kTarget, "spawned kraken market streams (bars via REST candle poll)",
              {{"lite_connections", core.lite_tasks.size()},
               {"full_connections", core.full_tasks.size()},
               {"batch_size", core.batch_size},
               {"testnet", testnet}});
}

void KrakenFuturesStreamManager::refresh(const std::vector<Instrument>& instruments) {
    log::info(kTarget, "refreshing kraken market streams",
              {{"old_count", core.lite_instruments.size()}, {"new_count", instruments.size()}});
    abort_all_tasks();
    start(instruments);
}

void KrakenFuturesStreamManager::shutdown() {
    log::info(kTarget, "shutting down kraken market streams");
    abort_all_tasks();
}

bool KrakenFuturesStreamManager::all_tasks_running() const {
    return core.all_tasks_running() && (!poller || !poller->is_finished());
}

void KrakenFuturesStreamManager::abort_all_tasks() {
    core.abort_all_tasks();
    abort_poller(poller);
}

KrakenFuturesStreamManager new_manager(Executor runtime, events::EventSender event_tx, std::size_t batch_size,
                                       bool testnet, corvanite::kraken::KrakenFuturesClient client,
                                       api_module::SharedSymbols own, const std::vector<Instrument>& lite,
                                       std::vector<Instrument> full) {
    if (batch_size == 0) throw std::invalid_argument("kraken market streams: batch size must be at least 1");
    KrakenFuturesStreamManager m(Core(std::move(runtime), std::move(event_tx), batch_size, false, std::move(full)),
                                 std::move(client), testnet, std::move(own));
    m.start(lite);
    return m;
}

}  // namespace kraken

namespace kraken_spot {

boost::asio::awaitable<void> poll_ohlc(corvanite::kraken::KrakenSpotClient client, std::vector<Instrument> instruments,
                                       api_module::SharedSymbols own, events::EventSender event_tx) {
    co_await poll_own_symbols(
        std::move(instruments), std::move(own),
        [&client, &event_tx](const Instrument& i) -> boost::asio::awaitable<void> {
            auto bars =
                co_await corvanite::kraken::client_spot::get_ohlc(client, exchange::kraken::spot_pair(i.symbol), 1, 0);
            if (bars) send_latest_two(event_tx, primitives::Exchange::Kraken, i.symbol, *bars);
        });
}

KrakenSpotStreamManager::KrakenSpotStreamManager(KrakenSpotStreamManager&& o) noexcept
    : core(std::move(o.core)), client(std::move(o.client)), own(std::move(o.own)), poller(std::move(o.poller)) {
    o.poller.reset();
}

KrakenSpotStreamManager& KrakenSpotStreamManager::operator=(KrakenSpotStreamManager&& o) noexcept {
    if (this != &o) {
        abort_poller(poller);
        core = std::move(o.core);
        client = std::move(o.client);
        own = std::move(o.own);
        poller = std::move(o.poller);
        o.poller.reset();
    }
    return *this;
}

KrakenSpotStreamManager::~KrakenSpotStreamManager() { abort_poller(poller); }

void KrakenSpotStreamManager::start(const std::vector<Instrument>& instruments) {
    namespace mds = mkt_data_stream::kraken_spot;
    core.start(instruments, [&](Family family, std::vector<Instrument> chunk) {
        return mds::spawn(core.runtime, mds::KrakenSpotMarketStream(std::move(chunk), {lite_channel(family)}, core.event_tx));
    });
    if (!instruments.empty()) poller = runtime::spawn(core.runtime, poll_ohlc(client, instruments, own, core.event_tx));
    log::info(kSpotTarget, "spawned kraken spot market streams (bars via REST OHLC poll)",
              {{"lite_connections", core.lite_tasks.size()},
               {"full_connections", core.full_tasks.size()},
               {"batch_size", core.batch_size}});
}

void KrakenSpotStreamManager::refresh(const std::vector<Instrument>& instruments) {
    log::info(kSpotTarget, "refreshing kraken spot market streams",
              {{"old_count", core.lite_instruments.size()}, {"new_count", instruments.size()}});
    abort_all_tasks();
    start(instruments);
}

void KrakenSpotStreamManager::shutdown() {
    log::info(kSpotTarget, "shutting down kraken spot market streams");
    abort_all_tasks();
}

bool KrakenSpotStreamManager::all_tasks_running() const {
    return core.all_tasks_running() && (!poller || !poller->is_finished());
}

void KrakenSpotStreamManager::abort_all_tasks() {
    core.abort_all_tasks();
    abort_poller(poller);
}

KrakenSpotStreamManager new_manager(Executor runtime, events::EventSender event_tx, std::size_t batch_size,
                                    corvanite::kraken::KrakenSpotClient client, api_module::SharedSymbols own,
                                    const std::vector<Instrument>& lite, std::vector<Instrument> full) {
    if (batch_size == 0) throw std::invalid_argument("kraken spot market streams: batch size must be at least 1");
    KrakenSpotStreamManager m(Core(std::move(runtime), std::move(event_tx), batch_size, false, std::move(full)),
                              std::move(client), std::move(own));
    m.start(lite);
    return m;
}

}  // namespace kraken_spot

}  // namespace corvanite::mkt_stream_manager
