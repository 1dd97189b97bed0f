// The OKX kinds: perpetual swaps (okx_v1) and spot (okx_spot_v1), live or on OKX's demo
// trading. Both fetch instruments with their order-entry codes, book tickers and ten minutes
// of bars; swaps refuse an account in long/short position mode, which no order would pass.
#include <chrono>
#include <utility>

#include "exchange_lib/api/okx/endpoints.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"
#include "exchange_lib/runtime/block_on.hpp"
#include "exchange_lib/runtime/timer.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "executor/api_module/okx.hpp"
#include "executor/ticket_executor/init.hpp"

namespace corvanite::ticket_executor::init {

// The last `bars` closed minutes of every instrument, requests back to back with `pause_ms`
// between symbols: a symbol whose request fails is logged and left out; never fails.
boost::asio::awaitable<KlineMap> fetch_okx_klines(corvanite::okx::OkxClient client,
                                                  const binance::InstrumentInfoMap& instruments, std::size_t bars,
                                                  std::uint64_t pause_ms);

namespace {

namespace okx_rest = corvanite::okx;
using mkt_stream_manager::MktStreamManager;
using primitives::InstrumentKind;
using user_stream_manager::UserStreamManager;

constexpr std::size_t kOkxStreamBatch = 50;
constexpr std::uint64_t kOkxKlinePauseMs = 60;
constexpr api_module::ApiSettings kOkxSettings{1, 60, 360};

credential::OkxCredential okx_credential(const daemon::ExecutorContext& ctx) {
    return credential::OkxCredential{ctx.entry, ctx.credentials.api_key, ctx.credentials.api_secret,
                                     ctx.credentials.api_passphrase.value_or("")};
}

okx_rest::OkxClient okx_client(const boost::asio::any_io_executor& ex, const credential::OkxCredential& credential,
                               bool demo) {
    return demo ? okx_rest::OkxClient::create_demo(ex, credential) : okx_rest::OkxClient::create(ex, credential);
}

struct OkxMarket {
    std::vector<primitives::Instrument> symbols;
    ticket_manager::MarketStateMap market;
    okx_rest::parsers::InstIdCodes codes;
};

// Instruments with their order-entry codes, book tickers and ten minutes of bars; the log
// texts name what was fetched.
tl::expected<OkxMarket, std::string> fetch_okx_market(ExecutorRuntime& rt, const okx_rest::OkxClient& client,
                                                      InstrumentKind kind, std::string_view instruments_text,
                                                      std::string_view tickers_text) {
    auto instruments = await_on(rt, okx_rest::client::get_instruments(client, kind));
    if (!instruments) return tl::unexpected(instruments.error().message());
    log::info(kTarget, instruments_text, {{"count", static_cast<std::uint64_t>(instruments->infos.size())}});
    auto symbols = instrument_list(instruments->infos);

    auto tickers = await_on(rt, okx_rest::client::get_tickers(client, kind));
    if (!tickers) return tl::unexpected(tickers.error().message());
    log::info(kTarget, tickers_text, {{"count", static_cast<std::uint64_t>(tickers->size())}});

    wait_for_kline_window();
    auto bars = await_on(rt, fetch_okx_klines(client, instruments->infos, kHistoryBars, kOkxKlinePauseMs));
    auto market = build_symbol_table(std::move(*tickers), std::move(instruments->infos), std::move(bars));
    return OkxMarket{std::move(symbols), std::move(market), std::move(instruments->codes)};
}

}  // namespace

boost::asio::awaitable<KlineMap> fetch_okx_klines(corvanite::okx::OkxClient client,
                                                  const binance::InstrumentInfoMap& instruments, std::size_t bars,
                                                  std::uint64_t pause_ms) {
    const KlineWindow window = kline_window(utils::now_ms(), bars);
    KlineMap out;
    for (const auto& [symbol, info] : instruments) {
        auto got = co_await okx_rest::client::get_candles(client, symbol, info.instrument.kind, "1m", window.start_ms,
                                                          window.end_ms, static_cast<std::int64_t>(bars));
        if (got) {
            out.insert_or_assign(symbol, reversed_bars(*got, bars));
        } else {
            log::warn(kTarget, "failed to fetch okx klines, skipping",
                      {{"symbol", symbol.concat()}, {"error", got.error().message()}});
        }
        if (pause_ms != 0) co_await runtime::sleep_for(std::chrono::milliseconds(pause_ms));
    }
    log::info(kTarget, "fetched okx historical klines", {{"count", static_cast<std::uint64_t>(out.size())}});
    co_return out;
}

InitResult init_okx_v1(daemon::ExecutorContext& ctx) {
    log::info(kTarget, "initializing okx_v1 executor...", {{"exchange", ctx.entry}});
    events::EventSender tx = ctx.event_tx;
    auto rt = build_runtime();
    const auto ex = rt->ex();

    const auto credential = okx_credential(ctx);
    const bool demo = ctx.credentials.testnet;
    auto client = okx_client(ex, credential, demo);

    // No posSide is ever sent: a long/short account would refuse every order.
    if (auto mode = await_on(*rt, okx_rest::client::check_position_mode(client)); !mode)
        return tl::unexpected(mode.error().message());

    auto fetched = fetch_okx_market(*rt, client, InstrumentKind::Swap, "fetched okx instrument infos",
                                    "fetched okx book tickers");
    if (!fetched) return tl::unexpected(std::move(fetched.error()));

    auto adapter = api_module::okx::new_swap(credential, tx, ex, kOkxSettings, std::move(fetched->codes), demo);
    const auto& adapter_client = adapter.client;
    auto balances = await_on(*rt, okx_rest::client::get_balance(adapter_client));
    if (!balances) return tl::unexpected(balances.error().message());
    auto positions = await_on(*rt, okx_rest::client::get_positions(adapter_client, InstrumentKind::Swap));
    if (!positions) return tl::unexpected(positions.error().message());
    log::info(kTarget, "fetched account state",
              {{"balances", log::lazy([&balances] { return map_debug(*balances); })},
               {"positions", log::lazy([&positions] { return map_debug(*positions); })}});

    KindParts parts{primitives::Exchange::Okx, demo};
    parts.mkt_streams = MktStreamManager::new_okx(ex, tx, kOkxStreamBatch, false, fetched->symbols, {});
    parts.user_streams = UserStreamManager::new_okx_v1(credential, demo, tx, ex);
    parts.api.emplace(std::move(adapter));
    parts.market = std::move(fetched->market);
    parts.balances = std::move(*balances);
    parts.positions = std::move(*positions);
    parts.native_symbol = [](const primitives::Symbol& s, primitives::InstrumentKind) {
        return exchange::okx::symbol_to_native(s, InstrumentKind::Swap);
    };
    return common_tail(ctx, std::move(rt), std::move(parts));
}

InitResult init_okx_spot_v1(daemon::ExecutorContext& ctx) {
    log::info(kTarget, "initializing okx_spot_v1 executor...", {{"exchange", ctx.entry}});
    events::EventSender tx = ctx.event_tx;
    auto rt = build_runtime();
    const auto ex = rt->ex();

    const auto credential = okx_credential(ctx);
    const bool demo = ctx.credentials.testnet;
    auto client = okx_client(ex, credential, demo);

    auto fetched = fetch_okx_market(*rt, client, InstrumentKind::Spot, "fetched okx spot symbols",
                                    "fetched okx spot book tickers");
    if (!fetched) return tl::unexpected(std::move(fetched.error()));

    auto shared_symbols = api_module::make_shared_symbols();
    auto adapter =
        api_module::okx::new_spot(credential, shared_symbols, tx, ex, kOkxSettings, std::move(fetched->codes), demo);
    auto account = await_on(*rt, okx_rest::client::get_account_balance(adapter.client));
    if (!account) return tl::unexpected(account.error().message());
    auto positions = okx_rest::parsers::spot_positions_from_balances(account->balances, shared_symbols->snapshot());
    const auto balances_text = [&account] { return map_debug(account->balances); };
    const auto positions_text = [&positions] { return map_debug(positions); };
    if (account->total_equity) {
        log::info(kTarget, "fetched okx spot account state",
                  {{"balances", log::lazy(balances_text)},
                   {"positions", log::lazy(positions_text)},
                   {"nav_eq_usd", *account->total_equity}});
    } else {
        log::info(kTarget, "fetched okx spot account state",
                  {{"balances", log::lazy(balances_text)}, {"positions", log::lazy(positions_text)}});
    }

    KindParts parts{primitives::Exchange::Okx, demo};
    parts.total_equity = account->total_equity;
    parts.mkt_streams = MktStreamManager::new_okx(ex, tx, kOkxStreamBatch, false, fetched->symbols, {});
    parts.user_streams = UserStreamManager::new_okx_spot_v1(credential, shared_symbols, demo, tx, ex);
    parts.api.emplace(std::move(adapter));
    parts.market = std::move(fetched->market);
    parts.balances = std::move(account->balances);
    parts.positions = std::move(positions);
    parts.native_symbol = [](const primitives::Symbol& s, primitives::InstrumentKind) {
        return exchange::okx::symbol_to_native(s, InstrumentKind::Spot);
    };
    return common_tail(ctx, std::move(rt), std::move(parts));
}

}  // namespace corvanite::ticket_executor::init
