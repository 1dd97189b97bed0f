// The executor kinds, the warm-up entry and the steps every kind shares.
#include "executor/ticket_executor/init.hpp"

#include "exchange_lib/runtime/warm.hpp"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>

#include <boost/asio/post.hpp>

#include "exchange_lib/log/log.hpp"
#include "exchange_lib/runtime/task.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"
#include "exchange_lib/primitives/user_id.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "executor/daemon/supervisor.hpp"
#include "executor/trading_logger/ticket_reporter.hpp"

namespace corvanite::ticket_executor::init {

namespace {

bool ends_with_spot(std::string_view s) { return s.ends_with("spot"); }

struct Venue {
    std::string_view prefix;
    Kind kind;
    std::optional<Kind> spot;  // the kind of a name ending in "spot", where the venue has one
};

// No prefix here is the beginning of another, so the order does not matter.
constexpr std::array<Venue, 11> kVenues{{
    {"binance", Kind::BinanceV1, Kind::BinanceSpotV1},
    {"hyperliquid", Kind::HyperliquidV1, std::nullopt},
    {"aster", Kind::AsterV1, std::nullopt},
    {"orderly", Kind::OrderlyV1, std::nullopt},
    {"gateio", Kind::GateioV1, Kind::GateioSpotV1},
    {"deribit", Kind::DeribitV1, Kind::DeribitSpotV1},
    {"kucoin", Kind::KucoinV1, Kind::KucoinSpotV1},
    {"bybit", Kind::BybitV1, Kind::BybitSpotV1},
    {"bitget", Kind::BitgetV1, Kind::BitgetSpotV1},
    {"kraken", Kind::KrakenV1, Kind::KrakenSpotV1},
    {"okx", Kind::OkxV1, Kind::OkxSpotV1},
}};

std::string known_prefixes() {
    std::string out;
    for (const auto& v : kVenues) {
        if (!out.empty()) out += ", ";
        out += v.prefix;
    }
    return out;
}

// Kinds whose venue has no test host: a testnet entry would otherwise trade live.
std::optional<std::string_view> venue_without_test_host(Kind kind) {
    switch (kind) {
        case Kind::BitgetV1:
        case Kind::BitgetSpotV1: return "bitget";
        case Kind::KucoinV1:
        case Kind::KucoinSpotV1: return "kucoin";
        case Kind::KrakenSpotV1: return "kraken spot";
        default: return std::nullopt;
    }
}

}  // namespace

std::string_view kind_name(Kind kind) {
    switch (kind) {
        case Kind::BinanceV1: return "binance_v1";
        case Kind::BinanceSpotV1: return "binance_spot_v1";
        case Kind::HyperliquidV1: return "hyperliquid_v1";
        case Kind::AsterV1: return "aster_v1";
        case Kind::OrderlyV1: return "orderly_v1";
        case Kind::GateioV1: return "gateio_v1";
        case Kind::GateioSpotV1: return "gateio_spot_v1";
        case Kind::DeribitV1: return "deribit_v1";
        case Kind::DeribitSpotV1: return "deribit_spot_v1";
        case Kind::KucoinV1: return "kucoin_v1";
        case Kind::KucoinSpotV1: return "kucoin_spot_v1";
        case Kind::BybitV1: return "bybit_v1";
        case Kind::BybitSpotV1: return "bybit_spot_v1";
        case Kind::BitgetV1: return "bitget_v1";
        case Kind::BitgetSpotV1: return "bitget_spot_v1";
        case Kind::KrakenV1: return "kraken_v1";
        case Kind::KrakenSpotV1: return "kraken_spot_v1";
        case Kind::OkxV1: return "okx_v1";
        case Kind::OkxSpotV1: return "okx_spot_v1";
    }
    return "unknown";
}

std::optional<Kind> select_kind(std::string_view entry) {
    for (const auto& v : kVenues) {
        if (!entry.starts_with(v.prefix)) continue;
        if (v.spot && ends_with_spot(entry)) return *v.spot;
        return v.kind;
    }
    return std::nullopt;
}

std::optional<std::string> testnet_refusal(std::string_view entry, bool testnet) {
    if (!testnet) return std::nullopt;
    const auto kind = select_kind(entry);
    const auto venue = kind ? venue_without_test_host(*kind) : std::nullopt;
    if (!venue) return std::nullopt;
    return std::string(entry) + ": testnet = true, but " + std::string(*venue) +
           " has no test host; refusing to start rather than trade live";
}

bool kind_available(Kind kind) {
    switch (kind) {
        case Kind::BinanceV1:
        case Kind::BinanceSpotV1:
        case Kind::HyperliquidV1:
        case Kind::OrderlyV1:
        case Kind::GateioV1:
        case Kind::GateioSpotV1:
        case Kind::BybitV1:
        case Kind::BybitSpotV1:
        case Kind::BitgetV1:
        case Kind::BitgetSpotV1:
        case Kind::DeribitV1:
        case Kind::DeribitSpotV1:
        case Kind::KucoinV1:
        case Kind::KucoinSpotV1:
        case Kind::OkxV1:
        case Kind::OkxSpotV1:
        case Kind::KrakenV1:
        case Kind::KrakenSpotV1:
        case Kind::AsterV1: return true;
        default: return false;
    }
}

// ---- runtime ---------------------------------------------------------------------------------

ExecutorRuntime::ExecutorRuntime(unsigned threads)
    : work_(boost::asio::make_work_guard(ctx_)), polls_work_(boost::asio::make_work_guard(polls_)) {
    runtime::set_poll_lane(ctx_, polls_.get_executor());
    polls_thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "cv-polls");
        polls_.run();
    });
    threads_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) {
        threads_.emplace_back([this] {
            pthread_setname_np(pthread_self(), "cv-runtime");
            work();
        });
    }
}

void ExecutorRuntime::work() {
    for (;;) {
        if (hot_->on()) {
            // Release: what its last handler did is seen by the loop that counts it aside.
            aside_.fetch_add(1, std::memory_order_release);
            hot_->wait_down();
            aside_.fetch_sub(1, std::memory_order_relaxed);
            if (ctx_.stopped()) return;
        }
        if (ctx_.run_one() == 0) return;
    }
}

bool ExecutorRuntime::poll_one() {
    // A thread blocked in the reactor would take the sockets' readiness (and a wake-up) from
    // the loop: hand it a handler so it returns and stands aside. One nudge at a time.
    if (hot_->on() && aside_.load(std::memory_order_relaxed) < threads_.size() &&
        !nudge_out_.exchange(true, std::memory_order_relaxed)) {
        boost::asio::post(ctx_, [this] { nudge_out_.store(false, std::memory_order_relaxed); });
    }
    return ctx_.poll_one() != 0;
}

bool ExecutorRuntime::warm() {
    // Only while every thread stands aside: the warm-ups then share no state with a handler
    // running elsewhere, and none can start before the loop lowers the flag.
    if (!hot_->on() || aside_.load(std::memory_order_acquire) != threads_.size()) return false;
    return runtime::warm::Warmers::of(ctx_.get_executor()).run() > 0;
}

ExecutorRuntime::~ExecutorRuntime() {
    work_.reset();
    polls_work_.reset();
    ctx_.stop();
    polls_.stop();
    hot_->release();
    for (auto& t : threads_) t.join();
    polls_thread_.join();
    // A client used from both loops has an engine on each: the work still queued on either
    // (tasks holding such clients) goes while both loops exist.
    polls_.shutdown();
    ctx_.shutdown();
}

Executor::Executor(std::unique_ptr<ExecutorRuntime> rt, std::unique_ptr<TicketExecutor> rec)
    : runtime(std::move(rt)), record(std::move(rec)) {}
Executor::Executor(Executor&&) noexcept = default;
Executor& Executor::operator=(Executor&&) noexcept = default;

Executor::~Executor() {
    // The record's streams and connections go before the runtime they run on.
    record.reset();
    runtime.reset();
}

std::unique_ptr<ExecutorRuntime> build_runtime() {
    try {
        return std::make_unique<ExecutorRuntime>(kRuntimeThreads);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("failed to create the executor runtime: ") + e.what());
    }
}

// ---- warm-up entry ---------------------------------------------------------------------------

InitResult init_executor(daemon::ExecutorContext& ctx) {
    const auto kind = select_kind(ctx.entry);
    if (!kind) {
        // Nothing is built and nothing is sent: the entry's credentials stay here.
        return tl::unexpected(ctx.entry + ": no executor kind for this exchange entry name (it must begin with one of: " +
                              known_prefixes() + ")");
    }
    if (auto refused = testnet_refusal(ctx.entry, ctx.credentials.testnet)) return tl::unexpected(std::move(*refused));
    if (!kind_available(*kind)) {
        return tl::unexpected(ctx.entry + ": executor kind " + std::string(kind_name(*kind)) +
                              " is not available in this build");
    }
    switch (*kind) {
        case Kind::BinanceV1: return init_binance_v1(ctx);
        case Kind::BinanceSpotV1: return init_binance_spot_v1(ctx);
        case Kind::HyperliquidV1: return init_hyperliquid_v1(ctx);
        case Kind::OrderlyV1: return init_orderly_v1(ctx);
        case Kind::GateioV1: return init_gateio_v1(ctx);
        case Kind::GateioSpotV1: return init_gateio_spot_v1(ctx);
        case Kind::BybitV1: return init_bybit_v1(ctx);
        case Kind::BybitSpotV1: return init_bybit_spot_v1(ctx);
        case Kind::DeribitV1: return init_deribit_v1(ctx);
        case Kind::DeribitSpotV1: return init_deribit_spot_v1(ctx);
        case Kind::BitgetV1: return init_bitget_v1(ctx);
        case Kind::BitgetSpotV1: return init_bitget_spot_v1(ctx);
        case Kind::OkxV1: return init_okx_v1(ctx);
        case Kind::OkxSpotV1: return init_okx_spot_v1(ctx);
        case Kind::KucoinV1: return init_kucoin_v1(ctx);
        case Kind::KucoinSpotV1: return init_kucoin_spot_v1(ctx);
        case Kind::KrakenV1: return init_kraken_v1(ctx);
        case Kind::KrakenSpotV1: return init_kraken_spot_v1(ctx);
        case Kind::AsterV1: return init_aster_v1(ctx);
        default: break;
    }
    return tl::unexpected(ctx.entry + ": executor kind " + std::string(kind_name(*kind)) +
                          " is not available in this build");
}

daemon::ExecutorOutcome init_and_run(daemon::ExecutorContext ctx) {
    auto exec = init_executor(ctx);
    if (!exec) return tl::unexpected(std::move(exec.error()));
    const events::ExitReason why = run(*exec->record);
    exec->record.reset();
    exec->runtime.reset();
    return daemon::executor_end(why);
}

// ---- shared steps ----------------------------------------------------------------------------

ticket_manager::MarketStateMap build_symbol_table(binance::BookTickerMap book_tickers,
                                                  binance::InstrumentInfoMap instruments, KlineMap bars) {
    ticket_manager::MarketStateMap table;
    table.reserve(instruments.size());
    for (auto& [symbol, info] : instruments) {
        auto ticker = book_tickers.find(symbol);
        if (ticker == book_tickers.end()) continue;
        market_state::MarketState state(std::move(info));
        state.book_ticker = ticker->second;
        if (auto b = bars.find(symbol); b != bars.end()) {
            // Stored newest first; the ring takes the oldest first so the newest ends in front.
            for (auto it = b->second.rbegin(); it != b->second.rend(); ++it) state.bars.push_front(*it);
        }
        table.emplace(symbol, std::move(state));
    }
    return table;
}

std::vector<primitives::Instrument> instrument_list(const binance::InstrumentInfoMap& instruments) {
    std::vector<primitives::Instrument> out;
    out.reserve(instruments.size());
    for (const auto& [symbol, info] : instruments) out.push_back(info.instrument);
    return out;
}

ticket_manager::MarketStateMap bare_symbol_table(const binance::InstrumentInfoMap& instruments) {
    ticket_manager::MarketStateMap table;
    table.reserve(instruments.size());
    for (const auto& [symbol, info] : instruments) table.emplace(symbol, market_state::MarketState(info));
    return table;
}

std::int64_t kline_wait_secs(std::int64_t now_ms) {
    const std::int64_t s = (now_ms / 1000) % 60;
    return (70 - s) % 60;
}

KlineWindow kline_window(std::int64_t now_ms, std::size_t bars) {
    const std::int64_t minute = now_ms - now_ms % 60000;
    return KlineWindow{minute - static_cast<std::int64_t>(bars) * 60000, minute - 1};
}

std::vector<primitives::Bar> reversed_bars(const std::vector<primitives::Bar>& got, std::size_t bars) {
    std::vector<primitives::Bar> list;
    list.reserve(std::max(bars, got.size()));
    for (auto it = got.rbegin(); it != got.rend(); ++it) list.push_back(*it);
    return list;
}

void wait_for_kline_window() {
    const std::int64_t wait = kline_wait_secs(utils::now_ms());
    // The end is fixed before the line goes out: whoever reads it may move the clock at once.
    const auto until = runtime::Clock::now() + std::chrono::seconds(wait);
    log::info(kTarget, "waiting for safe kline fetch window", {{"wait_secs", wait}});
    ticket_executor::sleep_until_on_clock(until);
}

Executor common_tail(daemon::ExecutorContext& ctx, std::unique_ptr<ExecutorRuntime> runtime, KindParts parts,
                     const std::function<std::optional<double>()>& total_equity) {
    namespace reporter = trading_logger::ticket_reporter;
    const auto ex = runtime->ex();
    const std::string user_id = public_config::user_id(ctx.entry, ctx.credentials);
    const std::string base = reporter::service_base_url();
    const std::string key = reporter::service_key();

    rpc_ticket_receiver::RpcTicketReceiver receiver(
        reporter::TicketReporter::make_shared(ex, base, user_id, key, parts.testnet), ex, ctx.event_tx);
    receiver.start_watching();
    auto logger = trading_logger::TradingLogger::new_shared(ex, base, user_id, key, parts.testnet);
    std::optional<double> equity = parts.total_equity;
    if (total_equity) equity = total_equity();

    auto record = std::make_unique<TicketExecutor>(parts.exchange, ctx.entry, std::move(*parts.api),
                                                   std::move(receiver), std::move(ctx.tickets), ctx.event_tx,
                                                   std::move(ctx.event_rx));
    record->live = true;
    record->paused = false;
    record->mkt_streams = std::move(parts.mkt_streams);
    record->user_streams = std::move(parts.user_streams);
    if (record->user_streams) record->product = record->user_streams->product();
    record->market = std::move(parts.market);
    // Orders are checked against the trading rules the executor holds now, refreshes included.
    record->api.set_instruments([exec = record.get()](const primitives::Symbol& symbol) -> const primitives::InstrumentInfo* {
        const auto it = exec->market.find(symbol);
        return it == exec->market.end() ? nullptr : &it->second.instrument_info;
    });
    record->wallet_balances = std::move(parts.balances);
    record->positions = std::move(parts.positions);
    events::keep_own_positions(record->positions, record->product);
    record->total_equity = equity;
    record->trading_logger = std::move(logger);
    record->hot = runtime->hot();
    record->poll_runtime = [rt = runtime.get()] { return rt->poll_one(); };
    record->keep_warm = [rt = runtime.get()] { return rt->warm(); };

    // Order-entry connections open now rather than on the first 10 s tick, so a ticket placed
    // right after the ready mark is not refused for want of a connection.
    record->api.reap_finished();

    daemon::NameSet native;
    native.reserve(record->market.size());
    for (const auto& [symbol, state] : record->market)
        native.insert(parts.native_symbol(symbol, state.instrument_info.instrument.kind));
    daemon::supervisor::mark_executor_ready(ctx.ready, std::move(native));
    return Executor{std::move(runtime), std::move(record)};
}

}  // namespace corvanite::ticket_executor::init
