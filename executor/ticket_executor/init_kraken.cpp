// The Kraken kinds: Kraken Futures "PF_" perpetuals of the multi-collateral account (kraken_v1,
// live or demo host) and Kraken spot (kraken_spot_v1, live host only). Orders go over REST;
// bars come from the market managers' REST pollers, so no price history is fetched here.
#include <utility>

#include "exchange_lib/api/kraken/endpoints.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"
#include "exchange_lib/runtime/block_on.hpp"
#include "executor/api_module/kraken.hpp"
#include "executor/api_module/kraken_spot.hpp"
#include "executor/ticket_executor/init.hpp"

namespace corvanite::ticket_executor::init {

namespace {

namespace kraken_rest = corvanite::kraken;
using mkt_stream_manager::MktStreamManager;
using user_stream_manager::UserStreamManager;

constexpr std::size_t kKrakenStreamBatch = 50;

std::string kraken_futures_native(const primitives::Symbol& s, primitives::InstrumentKind) {
    return exchange::kraken::futures_symbol_to_native(s);
}

std::string kraken_spot_native(const primitives::Symbol& s, primitives::InstrumentKind) {
    return exchange::kraken::spot_symbol_to_native(s);
}

}  // namespace

InitResult init_kraken_v1(daemon::ExecutorContext& ctx) {
    log::info(kTarget, "initializing kraken_v1 executor...", {{"exchange", ctx.entry}});
    events::EventSender tx = ctx.event_tx;
    auto rt = build_runtime();
    const auto ex = rt->ex();

    auto credential = credential::resolve_kraken(ctx.entry, ctx.credentials);
    if (!credential) return tl::unexpected(std::move(credential.error().message));
    const bool demo = ctx.credentials.testnet;
    auto client = demo ? kraken_rest::KrakenFuturesClient::create_demo(ex, *credential)
                       : kraken_rest::KrakenFuturesClient::create(ex, *credential);
    if (!client) return tl::unexpected(std::move(client.error()));

    auto instruments = await_on(*rt, kraken_rest::client::get_instruments(*client));
    if (!instruments) return tl::unexpected(instruments.error().message());
    log::info(kTarget, "fetched kraken PF_ perps", {{"count", static_cast<std::uint64_t>(instruments->size())}});
    auto symbols = instrument_list(*instruments);
    auto tickers = await_on(*rt, kraken_rest::client::get_tickers(*client));
    if (!tickers) return tl::unexpected(tickers.error().message());
    auto market = build_symbol_table(std::move(*tickers), std::move(*instruments), {});

    // The tickets' symbols: the adapter is told them, the bar poller asks candles for them only.
    auto own_symbols = api_module::make_shared_symbols();
    auto adapter = api_module::kraken::new_adapter(*client, tx, ex, own_symbols);
    auto balances = await_on(*rt, kraken_rest::client::get_accounts(*client));
    if (!balances) return tl::unexpected(balances.error().message());
    auto positions = await_on(*rt, kraken_rest::client::get_open_positions(*client));
    if (!positions) return tl::unexpected(positions.error().message());
    log::info(kTarget, "fetched account state",
              {{"balances", log::lazy([&balances] { return map_debug(*balances); })},
               {"positions", log::lazy([&positions] { return map_debug(*positions); })}});

    KindParts parts{primitives::Exchange::KrakenFutures, demo};
    parts.mkt_streams = MktStreamManager::new_kraken(ex, tx, kKrakenStreamBatch, demo, *client, own_symbols, symbols, {});
    parts.user_streams = UserStreamManager::new_kraken_v1(*credential, demo, tx, ex);
    parts.api.emplace(std::move(adapter));
    parts.market = std::move(market);
    parts.balances = std::move(*balances);
    parts.positions = std::move(*positions);
    parts.native_symbol = kraken_futures_native;
    return common_tail(ctx, std::move(rt), std::move(parts));
}

InitResult init_kraken_spot_v1(daemon::ExecutorContext& ctx) {
    log::info(kTarget, "initializing kraken_spot_v1 executor...", {{"exchange", ctx.entry}});
    events::EventSender tx = ctx.event_tx;
    auto rt = build_runtime();
    const auto ex = rt->ex();

    auto credential = credential::resolve_kraken_spot(ctx.entry, ctx.credentials);
    if (!credential) return tl::unexpected(std::move(credential.error().message));
    auto client = kraken_rest::KrakenSpotClient::create(ex, *credential);
    if (!client) return tl::unexpected(std::move(client.error()));

    auto assets = await_on(*rt, kraken_rest::client_spot::get_assets(*client));
    if (!assets) return tl::unexpected(assets.error().message());
    auto pairs = await_on(*rt, kraken_rest::client_spot::get_asset_pairs(*client));
    if (!pairs) return tl::unexpected(pairs.error().message());
    log::info(kTarget, "fetched kraken spot pairs", {{"count", static_cast<std::uint64_t>(pairs->size())}});
    auto symbols = instrument_list(*pairs);
    auto shared_symbols = api_module::make_shared_symbols();
    auto market = bare_symbol_table(*pairs);

    auto adapter = api_module::kraken_spot::new_adapter(*client, *assets, shared_symbols, tx, ex);
    auto account = await_on(*rt, kraken_rest::client_spot::get_balances(*client, *assets, {}));
    if (!account) return tl::unexpected(account.error().message());
    log::info(kTarget, "fetched spot account state",
              {{"balances", log::lazy([&account] { return map_debug(account->balances); })},
               {"positions", log::lazy([&account] { return map_debug(account->positions); })}});
    auto equity = await_on(*rt, kraken_rest::client_spot::get_spot_account_state(*client));

    KindParts parts{primitives::Exchange::Kraken, ctx.credentials.testnet};
    parts.total_equity = equity;
    parts.mkt_streams = MktStreamManager::new_kraken_spot(ex, tx, kKrakenStreamBatch, *client, shared_symbols, symbols,
                                                        {});
    parts.user_streams = UserStreamManager::new_kraken_spot_v1(*client, shared_symbols, tx, ex);
    parts.api.emplace(std::move(adapter));
    parts.market = std::move(market);
    parts.balances = std::move(account->balances);
    parts.positions = std::move(account->positions);
    parts.native_symbol = kraken_spot_native;
    return common_tail(ctx, std::move(rt), std::move(parts));
}

}  // namespace corvanite::ticket_executor::init
