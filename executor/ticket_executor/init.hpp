#pragma once
// Executor assembly: the choice of the executor kind from the entry's name, each kind's
// warm-up (clients, instruments, book tickers, price history, account state, streams,
// reporters, ticket receiver), the ready mark, and the hand-over to the event loop.
//
//     daemon::ExecutorRunner runner = ticket_executor::init::init_and_run;
//
// An init runs on the supervisor's dedicated thread. Its REST calls run one at a time on
// the executor's own runtime, the thread waiting for each; the first failure ends the init
// with that call's error text, and the supervisor's back-off is the only retry. The entry
// becomes ready only as the init's last act.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <tl/expected.hpp>

#include "exchange_lib/api/binance/parse_market.hpp"
#include "exchange_lib/primitives/debug_text.hpp"
#include "exchange_lib/runtime/block_on.hpp"
#include "executor/daemon/state.hpp"
#include "executor/ticket_executor/executor_state.hpp"

namespace corvanite::ticket_executor::init {

inline constexpr std::string_view kTarget = "executor::ticket_executor::init";
// Worker threads of one executor's runtime: nineteen executors must not start hundreds.
inline constexpr unsigned kRuntimeThreads = 2;
// Closed one-minute bars fetched per symbol at warm-up.
inline constexpr std::size_t kHistoryBars = 10;

enum class Kind : std::uint8_t {
    BinanceV1,
    BinanceSpotV1,
    HyperliquidV1,
    AsterV1,
    OrderlyV1,
    GateioV1,
    GateioSpotV1,
    DeribitV1,
    DeribitSpotV1,
    KucoinV1,
    KucoinSpotV1,
    BybitV1,
    BybitSpotV1,
    BitgetV1,
    BitgetSpotV1,
    KrakenV1,
    KrakenSpotV1,
    OkxV1,
    OkxSpotV1,
};

// "binance_v1", "okx_spot_v1", ...
std::string_view kind_name(Kind kind);

// The kind for an entry name (its prefix, exact bytes, and whether it ends with "spot");
// nothing for a name with no known venue prefix.
std::optional<Kind> select_kind(std::string_view entry);

// Whether this build has the kind's connector.
bool kind_available(Kind kind);

// The refusal of an entry marked testnet whose venue has no test host (it would trade live),
// or nothing. The warm-up ends with it; `set-credentials` refuses to store such an entry.
std::optional<std::string> testnet_refusal(std::string_view entry, bool testnet);

// The executor's own runtime: an io_context run by kRuntimeThreads threads, and the poll lane
// beside it (one thread of its own): account, open-order, instrument and fee polls and fill
// read-backs run there, never on the thread that carries frames and orders. Its destructor
// stops both and joins their threads, which ends every task started on them.
class ExecutorRuntime {
public:
    explicit ExecutorRuntime(unsigned threads = kRuntimeThreads);
    ~ExecutorRuntime();
    ExecutorRuntime(const ExecutorRuntime&) = delete;
    ExecutorRuntime& operator=(const ExecutorRuntime&) = delete;

    boost::asio::any_io_executor ex() { return ctx_.get_executor(); }
    std::size_t thread_count() const { return threads_.size(); }

    // While it is up, the runtime's threads stand aside (each after the handler it is running)
    // and the executor's loop runs the runtime through poll_one: a frame read, the event it
    // makes, the order and the order's frame then all happen on one thread, with no wake-up
    // and no lock contended in between.
    const std::shared_ptr<runtime::HotFlag>& hot() const { return hot_; }
    // Runs one ready handler on the calling thread, without waiting; whether it ran one. While
    // the flag is up it also nudges the threads that have not yet stood aside.
    bool poll_one();
    // Runs the warm-ups registered on its context (runtime/warm.hpp) when the flag is up and
    // every thread stands aside; whether any ran.
    bool warm();
    // How many of its threads stand aside now.
    std::size_t threads_aside() const { return aside_.load(std::memory_order_relaxed); }

private:
    void work();

    std::shared_ptr<runtime::HotFlag> hot_ = std::make_shared<runtime::HotFlag>();
    std::atomic<std::size_t> aside_{0};
    std::atomic<bool> nudge_out_{false};
    // An io_context whose queued work can be dropped before it goes.
    class Loop : public boost::asio::io_context {
    public:
        using boost::asio::io_context::io_context;
        using boost::asio::execution_context::shutdown;
    };

    Loop ctx_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
    Loop polls_{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> polls_work_;
    std::thread polls_thread_;
};

std::unique_ptr<ExecutorRuntime> build_runtime();

// Runs one warm-up call on the executor's runtime and waits for it.
template <class T>
T await_on(ExecutorRuntime& rt, boost::asio::awaitable<T> call) {
    return runtime::block_on(rt.ex(), std::move(call));
}

// What an init hands over: the record, and the runtime its tasks run on. The record goes
// first, then the runtime.
struct Executor {
    Executor(std::unique_ptr<ExecutorRuntime> runtime, std::unique_ptr<TicketExecutor> record);
    Executor(Executor&&) noexcept;
    Executor& operator=(Executor&&) noexcept;
    ~Executor();

    std::unique_ptr<ExecutorRuntime> runtime;
    std::unique_ptr<TicketExecutor> record;
};

using InitResult = tl::expected<Executor, std::string>;

// Picks the kind, warms it up and runs its event loop on the calling thread. A failed
// warm-up gives its error text; the loop's end gives how the supervisor should go on.
daemon::ExecutorOutcome init_and_run(daemon::ExecutorContext ctx);

// The kind's warm-up alone, without the event loop (refusals included).
InitResult init_executor(daemon::ExecutorContext& ctx);

InitResult init_binance_v1(daemon::ExecutorContext& ctx);
InitResult init_binance_spot_v1(daemon::ExecutorContext& ctx);
InitResult init_hyperliquid_v1(daemon::ExecutorContext& ctx);
InitResult init_orderly_v1(daemon::ExecutorContext& ctx);
InitResult init_gateio_v1(daemon::ExecutorContext& ctx);
InitResult init_gateio_spot_v1(daemon::ExecutorContext& ctx);
InitResult init_kraken_v1(daemon::ExecutorContext& ctx);
InitResult init_kraken_spot_v1(daemon::ExecutorContext& ctx);
InitResult init_bybit_v1(daemon::ExecutorContext& ctx);
InitResult init_bybit_spot_v1(daemon::ExecutorContext& ctx);
InitResult init_deribit_v1(daemon::ExecutorContext& ctx);
InitResult init_deribit_spot_v1(daemon::ExecutorContext& ctx);
InitResult init_bitget_v1(daemon::ExecutorContext& ctx);
InitResult init_bitget_spot_v1(daemon::ExecutorContext& ctx);
InitResult init_okx_v1(daemon::ExecutorContext& ctx);
InitResult init_aster_v1(daemon::ExecutorContext& ctx);
InitResult init_okx_spot_v1(daemon::ExecutorContext& ctx);
InitResult init_kucoin_v1(daemon::ExecutorContext& ctx);
InitResult init_kucoin_spot_v1(daemon::ExecutorContext& ctx);

// ---- shared steps --------------------------------------------------------------------------

// Symbol -> closed one-minute bars, newest first.
using KlineMap = std::unordered_map<primitives::Symbol, std::vector<primitives::Bar>>;

// One market state per instrument that has a book ticker, with its bars (the maps are
// consumed).
ticket_manager::MarketStateMap build_symbol_table(binance::BookTickerMap book_tickers,
                                                  binance::InstrumentInfoMap instruments, KlineMap bars);

// The account of a wallet-signed entry (Hyperliquid, Aster): the key's address, or the
// configured wallet_address when it names the same address (ASCII case ignored; kept as
// written), and the private key as configured.
struct SignerIdentity {
    std::string address;
    std::string private_key;
};
tl::expected<SignerIdentity, std::string> resolve_signer_address(std::string_view entry_name,
                                                                 const public_config::ExchangeCredentials& credentials);

// Seconds from `now_ms` to second 10 of a minute (0 exactly at second 10).
std::int64_t kline_wait_secs(std::int64_t now_ms);
// Logs the wait and sleeps it on runtime::Clock.
void wait_for_kline_window();

// The last `bars` closed minutes before `now_ms`, both ends included.
struct KlineWindow {
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;
};
KlineWindow kline_window(std::int64_t now_ms, std::size_t bars);

// A venue's bar list in the other order (room kept for `bars` of them).
std::vector<primitives::Bar> reversed_bars(const std::vector<primitives::Bar>& got, std::size_t bars);

// One instrument per instrument info, for the market streams.
std::vector<primitives::Instrument> instrument_list(const binance::InstrumentInfoMap& instruments);

// One market state per instrument, with no book ticker and no bars (kinds that fetch neither).
ticket_manager::MarketStateMap bare_symbol_table(const binance::InstrumentInfoMap& instruments);

// `{key: value, ...}`: a whole map in the log's debug form.
template <class Map>
std::string map_debug(const Map& map) {
    std::string out = "{";
    bool first = true;
    for (const auto& [k, v] : map) {
        if (!first) out += ", ";
        first = false;
        debug_append(out, k);
        out += ": ";
        debug_append(out, v);
    }
    out += '}';
    return out;
}

// What a kind built before the common tail.
struct KindParts {
    primitives::Exchange exchange;
    bool testnet = false;
    std::optional<api_module::ApiModule> api;
    std::optional<mkt_stream_manager::MktStreamManager> mkt_streams;
    std::optional<user_stream_manager::UserStreamManager> user_streams;
    ticket_manager::MarketStateMap market;
    handler::BalanceMap balances;
    ticket_manager::PositionMap positions;
    std::optional<double> total_equity;  // the kinds that read it during their warm-up
    // The exchange's native text of a symbol, for the ready mark.
    std::function<std::string(const primitives::Symbol&, primitives::InstrumentKind)> native_symbol;
};

// Reporters, ticket receiver, the record (with `total_equity`, read after the shared
// reporter by the kinds that have one), the native symbol set and the ready mark.
Executor common_tail(daemon::ExecutorContext& ctx, std::unique_ptr<ExecutorRuntime> runtime, KindParts parts,
                     const std::function<std::optional<double>()>& total_equity = {});

}  // namespace corvanite::ticket_executor::init
