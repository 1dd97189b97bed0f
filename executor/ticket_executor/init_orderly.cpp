// The orderly_v1 kind: Orderly perpetuals settled in USDC, orders over REST. It reads the
// instruments, the top of each book (the venue's ticker endpoint carries no bid or ask), the
// account with its unsettled PnL and ten closed minutes of bars, then starts the market streams
// on the account's stream address and the private stream.
#include <chrono>
#include <utility>

#include "exchange_lib/api/orderly/endpoints.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/market_state/quotes.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"
#include "exchange_lib/runtime/block_on.hpp"
#include "exchange_lib/runtime/timer.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "executor/api_module/orderly.hpp"
#include "executor/ticket_executor/init.hpp"

namespace corvanite::ticket_executor::init {

// The last `bars` closed minutes of every instrument (no time window: the latest rows, the
// forming minute dropped), requests back to back with `pause_ms` between symbols: a symbol
// whose request fails is logged and keeps an empty bar list; never fails.
boost::asio::awaitable<KlineMap> fetch_orderly_klines(corvanite::orderly::OrderlyClient client,
                                                      const binance::InstrumentInfoMap& instruments, std::size_t bars,
                                                      std::uint64_t pause_ms);

namespace {

namespace orderly_rest = corvanite::orderly;
using mkt_stream_manager::MktStreamManager;
using primitives::InstrumentKind;
using user_stream_manager::UserStreamManager;

constexpr std::size_t kOrderlyStreamBatch = 50;
constexpr std::uint64_t kPauseMs = 60;

// The top of every symbol's book. A failed read ends the start, as a failed ticker read does for
// every other kind: an executor must not start blind to a listed symbol. A book with no bid or
// ask leaves its symbol out.
boost::asio::awaitable<primitives::ApiResult<binance::BookTickerMap>> fetch_orderly_book_tickers(
    orderly_rest::OrderlyClient client, std::vector<primitives::Symbol> symbols, std::uint64_t pause_ms) {
    binance::BookTickerMap out;
    for (const auto& symbol : symbols) {
        auto got = co_await orderly_rest::client::get_book_ticker(client, symbol);
        if (!got) co_return tl::unexpected(std::move(got.error()));
        if (*got) market_state::admit_quote(out, symbol, **got);
        if (pause_ms != 0) co_await runtime::sleep_for(std::chrono::milliseconds(pause_ms));
    }
    co_return out;
}

}  // namespace

boost::asio::awaitable<KlineMap> fetch_orderly_klines(orderly_rest::OrderlyClient client,
                                                      const binance::InstrumentInfoMap& instruments, std::size_t bars,
                                                      std::uint64_t pause_ms) {
    const std::int64_t now = utils::now_ms();
    const std::int64_t current_minute = now / 60000 * 60000;
    KlineMap out;
    for (const auto& [symbol, info] : instruments) {
        // One row more than wanted: the latest may be the minute still forming.
        auto got = co_await orderly_rest::client::get_klines(client, symbol, bars + 1);
        if (got) {
            std::vector<primitives::Bar> closed;
            for (const auto& b : *got) {
                if (b.open_ts_ms < current_minute) closed.push_back(b);
            }
            if (closed.size() > bars) closed.erase(closed.begin(), closed.end() - static_cast<std::ptrdiff_t>(bars));
            out.insert_or_assign(symbol, reversed_bars(closed, bars));
        } else {
            log::warn(kTarget, "failed to fetch orderly klines, skipping",
                      {{"symbol", symbol.concat()}, {"error", got.error().message()}});
            out.insert_or_assign(symbol, std::vector<primitives::Bar>{});
        }
        if (pause_ms != 0) co_await runtime::sleep_for(std::chrono::milliseconds(pause_ms));
    }
    log::info(kTarget, "fetched orderly historical klines", {{"count", static_cast<std::uint64_t>(out.size())}});
    co_return out;
}

InitResult init_orderly_v1(daemon::ExecutorContext& ctx) {
    const bool testnet = ctx.credentials.testnet;
    log::info(kTarget, "initializing orderly_v1 executor...", {{"exchange", ctx.entry}, {"testnet", testnet}});
    events::EventSender tx = ctx.event_tx;
    auto rt = build_runtime();
    const auto ex = rt->ex();

    // Unchecked here: an unusable key surfaces as the venue's error at the first signed request.
    credential::OrderlyCredential credential{ctx.credentials.api_key, ctx.credentials.api_secret,
                                             ctx.credentials.api_passphrase.value_or("")};
    auto client = orderly_rest::OrderlyClient::create(ex, credential, testnet);

    auto instruments = await_on(*rt, orderly_rest::client::get_instruments(client, InstrumentKind::Swap));
    if (!instruments) return tl::unexpected(instruments.error().message());
    log::info(kTarget, "fetched orderly instrument infos", {{"count", static_cast<std::uint64_t>(instruments->size())}});
    auto symbols = instrument_list(*instruments);
    std::vector<primitives::Symbol> names;
    names.reserve(instruments->size());
    for (const auto& [symbol, info] : *instruments) names.push_back(symbol);

    auto tickers = await_on(*rt, fetch_orderly_book_tickers(client, names, kPauseMs));
    if (!tickers) return tl::unexpected(tickers.error().message());
    log::info(kTarget, "fetched orderly book tickers", {{"count", static_cast<std::uint64_t>(tickers->size())}});

    auto holding = await_on(*rt, orderly_rest::client::get_holding(client));
    if (!holding) return tl::unexpected(holding.error().message());
    auto positions = await_on(*rt, orderly_rest::client::get_positions(client));
    if (!positions) return tl::unexpected(positions.error().message());
    // Balances and equity count the unsettled PnL the venue reports.
    auto& cash = (*holding)[primitives::Asset("usdc")];
    cash.amount += positions->unsettled_pnl;
    const double equity = cash.amount;
    log::info(kTarget, "fetched orderly account state",
              {{"balances", log::lazy([&holding] { return map_debug(*holding); })},
               {"positions", log::lazy([&positions] { return map_debug(positions->positions); })}});

    wait_for_kline_window();
    auto bars = await_on(*rt, fetch_orderly_klines(client, *instruments, kHistoryBars, kPauseMs));
    auto market = build_symbol_table(std::move(*tickers), std::move(*instruments), std::move(bars));

    api_module::orderly::AdapterSettings settings;
    settings.testnet = testnet;
    auto adapter = api_module::orderly::new_adapter(credential, tx, ex, settings);

    KindParts parts{primitives::Exchange::Orderly, testnet};
    parts.total_equity = equity;
    parts.mkt_streams = MktStreamManager::new_orderly(ex, tx, kOrderlyStreamBatch, testnet, credential.account_id, symbols, {});
    parts.user_streams = UserStreamManager::new_orderly_v1(credential, testnet, tx, ex);
    parts.api.emplace(std::move(adapter));
    parts.market = std::move(market);
    parts.balances = std::move(*holding);
    parts.positions = std::move(positions->positions);
    parts.native_symbol = [](const primitives::Symbol& s, InstrumentKind) {
        return exchange::orderly::symbol_to_native(s, InstrumentKind::Perpetual);
    };
    return common_tail(ctx, std::move(rt), std::move(parts));
}

}  // namespace corvanite::ticket_executor::init
