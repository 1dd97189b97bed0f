// The Binance kinds: USD-M futures (binance_v1) and spot (binance_spot_v1).
#include <chrono>
#include <utility>

#include "exchange_lib/api/binance/endpoints.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/primitives/debug_text.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"
#include "exchange_lib/runtime/block_on.hpp"
#include "exchange_lib/runtime/timer.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "executor/api_module/binance.hpp"
#include "executor/ticket_executor/init.hpp"

namespace corvanite::ticket_executor::init {

// The last `bars` closed minutes of every instrument, requests back to back with `pause_ms`
// between symbols; the first failed request ends the fetch with its error.
boost::asio::awaitable<primitives::ApiResult<KlineMap>> fetch_binance_klines(binance::BinanceFuturesClient client,
                                                                            const binance::InstrumentInfoMap& instruments,
                                                                            std::size_t bars, std::uint64_t pause_ms);

namespace {

namespace binance_rest = corvanite::binance;
namespace adapter = api_module::binance;
using mkt_stream_manager::MktStreamManager;
using user_stream_manager::UserStreamManager;

// Both Binance kinds: 50 symbols per stream connection, one order-entry connection, 100
// placements per 10 s and 1200 per minute.
constexpr std::size_t kBinanceStreamBatch = 50;
constexpr adapter::BinanceAdapterConfig kAdapterConfig{1, 100, 1200, false};

std::string binance_native(const primitives::Symbol& s, primitives::InstrumentKind) {
    return exchange::binance::symbol_to_native(s);
}

}  // namespace

boost::asio::awaitable<primitives::ApiResult<KlineMap>> fetch_binance_klines(binance_rest::BinanceFuturesClient client,
                                                                            const binance_rest::InstrumentInfoMap& instruments,
                                                                            std::size_t bars, std::uint64_t pause_ms) {
    const KlineWindow window = kline_window(utils::now_ms(), bars);
    KlineMap out;
    for (const auto& [symbol, info] : instruments) {
        auto got = co_await binance_rest::futures::get_continuous_klines(client, symbol, info.instrument.kind, window.start_ms,
                                                                window.end_ms, static_cast<int>(bars));
        if (!got) co_return tl::unexpected(std::move(got.error()));
        out.insert_or_assign(symbol, reversed_bars(*got, bars));
        if (pause_ms != 0) co_await runtime::sleep_for(std::chrono::milliseconds(pause_ms));
    }
    log::info(kTarget, "fetched historical klines", {{"count", static_cast<std::uint64_t>(out.size())}});
    co_return out;
}

InitResult init_binance_v1(daemon::ExecutorContext& ctx) {
    const bool testnet = ctx.credentials.testnet;
    log::info(kTarget, "initializing binance_v1 executor...", {{"exchange", ctx.entry}, {"testnet", testnet}});
    events::EventSender tx = ctx.event_tx;
    auto rt = build_runtime();
    const auto ex = rt->ex();

    auto credential =
        credential::binance_signer_from_secret(ctx.entry, ctx.credentials.api_key, ctx.credentials.api_secret);
    auto client = testnet ? binance_rest::BinanceFuturesClient::create_testnet(ex, credential)
                          : binance_rest::BinanceFuturesClient::create(ex, credential);

    auto instruments = await_on(*rt, binance_rest::futures::get_exchange_info(client));
    if (!instruments) return tl::unexpected(instruments.error().message());
    log::info(kTarget, "fetched binance instrument infos", {{"count", static_cast<std::uint64_t>(instruments->size())}});
    auto symbols = instrument_list(*instruments);

    auto tickers = await_on(*rt, binance_rest::futures::get_book_ticker(client));
    if (!tickers) return tl::unexpected(tickers.error().message());
    log::info(kTarget, "fetched binance book tickers", {{"count", static_cast<std::uint64_t>(tickers->size())}});

    wait_for_kline_window();
    auto bars = await_on(*rt, fetch_binance_klines(client, *instruments, kHistoryBars, 0));
    if (!bars) return tl::unexpected(bars.error().message());

    auto market = build_symbol_table(std::move(*tickers), std::move(*instruments), std::move(*bars));

    auto balances = await_on(*rt, binance_rest::futures::get_balance(client));
    if (!balances) return tl::unexpected(balances.error().message());
    auto positions = await_on(*rt, binance_rest::futures::get_position_risk(client));
    if (!positions) return tl::unexpected(positions.error().message());
    // The executor keeps one net position per symbol: a hedge-mode account cannot be run.
    if (auto one_way = await_on(*rt, adapter::check_one_way_mode(client)); !one_way)
        return tl::unexpected(std::move(one_way.error()));
    log::info(kTarget, "fetched binance account state",
              {{"balances", log::lazy([&] { return map_debug(*balances); })},
               {"positions", log::lazy([&] { return map_debug(*positions); })}});

    // An Ed25519 key also logs the order-entry connections on.
    std::optional<credential::BinanceLogonKey> logon;
    if (credential.ed25519_key)
        logon = credential::BinanceLogonKey{ctx.credentials.api_key, ctx.credentials.api_secret};

    KindParts parts{primitives::Exchange::BinanceFutures, testnet};
    if (!testnet) {
        auto a = adapter::new_futures(credential, logon, tx, ex, kAdapterConfig);
        parts.mkt_streams = MktStreamManager::new_binance(ex, tx, kBinanceStreamBatch, false, symbols, {});
        if (a.portfolio_kind != adapter::PortfolioAccountKind::Unknown) {
            // Orders of a portfolio-margin account travel the portfolio API: so do their updates.
            parts.user_streams = UserStreamManager::new_binance_portfolio(a.portfolio_client, false, tx, ex);
        } else {
            parts.user_streams = UserStreamManager::new_binance_v1(client, false, tx, ex);
        }
        parts.api.emplace(std::move(a));
    } else {
        parts.api.emplace(adapter::new_futures_testnet(credential, logon, tx, ex, kAdapterConfig));
        parts.mkt_streams = MktStreamManager::new_binance_testnet(ex, tx, symbols);
        parts.user_streams = UserStreamManager::new_binance_v1_b(client, tx, ex);
    }
    parts.market = std::move(market);
    parts.balances = std::move(*balances);
    parts.positions = std::move(*positions);
    parts.native_symbol = binance_native;
    return common_tail(ctx, std::move(rt), std::move(parts));
}

InitResult init_binance_spot_v1(daemon::ExecutorContext& ctx) {
    const bool testnet = ctx.credentials.testnet;
    log::info(kTarget, "initializing binance_spot_v1 executor...", {{"exchange", ctx.entry}, {"testnet", testnet}});
    events::EventSender tx = ctx.event_tx;
    auto rt = build_runtime();
    const auto ex = rt->ex();

    auto credential =
        credential::binance_signer_from_secret(ctx.entry, ctx.credentials.api_key, ctx.credentials.api_secret);
    auto client = testnet ? binance_rest::BinanceSpotClient::create_testnet(ex, credential)
                          : binance_rest::BinanceSpotClient::create(ex, credential);

    if (auto can = await_on(*rt, binance_rest::spot::check_can_trade(client)); !can)
        return tl::unexpected(can.error().message());
    log::info(kTarget, "binance spot account verified (canTrade)");

    auto instruments = await_on(*rt, binance_rest::spot::get_exchange_info(client));
    if (!instruments) return tl::unexpected(instruments.error().message());
    log::info(kTarget, "fetched binance spot symbols", {{"count", static_cast<std::uint64_t>(instruments->size())}});
    auto symbols = instrument_list(*instruments);
    auto shared_symbols = api_module::make_shared_symbols();

    auto tickers = await_on(*rt, binance_rest::spot::get_book_ticker(client));
    if (!tickers) return tl::unexpected(tickers.error().message());
    log::info(kTarget, "fetched binance spot book tickers", {{"count", static_cast<std::uint64_t>(tickers->size())}});

    auto market = build_symbol_table(std::move(*tickers), std::move(*instruments), {});
    auto a = adapter::new_spot(credential, shared_symbols, tx, ex, kAdapterConfig, testnet);

    auto account = await_on(*rt, binance_rest::spot::get_account_balances(client, shared_symbols->snapshot()));
    if (!account) return tl::unexpected(account.error().message());
    log::info(kTarget, "fetched binance spot account state",
              {{"balances", log::lazy([&account] { return map_debug(account->balances); })},
               {"positions", log::lazy([&] { return map_debug(account->positions); })}});

    KindParts parts{primitives::Exchange::Binance, testnet};
    parts.mkt_streams = MktStreamManager::new_binance_spot(ex, tx, kBinanceStreamBatch, false, symbols, testnet);
    parts.user_streams = UserStreamManager::new_binance_spot_v1(credential, testnet, shared_symbols, tx, ex);
    parts.api.emplace(std::move(a));
    parts.market = std::move(market);
    parts.balances = std::move(account->balances);
    parts.positions = std::move(account->positions);
    parts.native_symbol = binance_native;
    auto& rt_ref = *rt;
    return common_tail(ctx, std::move(rt), std::move(parts), [&rt_ref, client]() {
        return await_on(rt_ref, binance_rest::spot::get_nav_usdt(client));
    });
}

}  // namespace corvanite::ticket_executor::init
