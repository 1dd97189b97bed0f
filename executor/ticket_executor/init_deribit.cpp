// The Deribit kinds: USDC linear perpetuals (deribit_v1) and spot (deribit_spot_v1). Both take
// their client credentials from the entry or the environment, fetch instruments and book
// summaries and no price history; the perpetual kind refuses an account with cross-collateral
// on, whose value in USDC cash alone would be understated.
#include <utility>

#include "exchange_lib/api/deribit/client.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"
#include "executor/api_module/deribit.hpp"
#include "executor/ticket_executor/init.hpp"

namespace corvanite::ticket_executor::init {

namespace {

namespace deribit_rest = corvanite::deribit::client;
using mkt_stream_manager::MktStreamManager;
using primitives::InstrumentKind;
using user_stream_manager::UserStreamManager;

constexpr std::size_t kDeribitStreamBatch = 50;
constexpr api_module::ApiSettings kDeribitSettings{1, 60, 360};

}  // namespace

InitResult init_deribit_v1(daemon::ExecutorContext& ctx) {
    log::info(kTarget, "initializing deribit_v1 executor...", {{"exchange", ctx.entry}});
    events::EventSender tx = ctx.event_tx;
    auto rt = build_runtime();
    const auto ex = rt->ex();

    auto credential = credential::resolve_deribit(ctx.entry, ctx.credentials);
    if (!credential) return tl::unexpected(std::move(credential.error().message));
    const bool testnet = ctx.credentials.testnet;
    auto client = testnet ? deribit_rest::new_testnet(ex, *credential) : deribit_rest::new_mainnet(ex, *credential);

    auto instruments = await_on(*rt, deribit_rest::get_instruments(client, InstrumentKind::Perpetual));
    if (!instruments) return tl::unexpected(instruments.error().message());
    log::info(kTarget, "fetched deribit linear perps", {{"count", static_cast<std::uint64_t>(instruments->infos.size())}});
    auto symbols = instrument_list(instruments->infos);
    auto tickers = await_on(*rt, deribit_rest::get_book_summary_by_currency(client, InstrumentKind::Perpetual));
    if (!tickers) return tl::unexpected(tickers.error().message());
    auto market = build_symbol_table(std::move(*tickers), std::move(instruments->infos), {});

    auto order_ids = ws_api::deribit::make_order_ids();
    auto adapter = api_module::deribit::new_adapter(*credential, tx, ex, kDeribitSettings, testnet, InstrumentKind::Perpetual,
                                                    nullptr, order_ids);
    if (auto cash = await_on(*rt, deribit_rest::get_usdc_cash(client)); !cash) return tl::unexpected(cash.error().message());
    auto balances = await_on(*rt, deribit_rest::get_account_summaries(client));
    if (!balances) return tl::unexpected(balances.error().message());
    auto positions = await_on(*rt, deribit_rest::get_positions(client));
    if (!positions) return tl::unexpected(positions.error().message());
    log::info(kTarget, "fetched account state",
              {{"balances", log::lazy([&balances] { return map_debug(*balances); })},
               {"positions", log::lazy([&positions] { return map_debug(*positions); })}});

    KindParts parts{primitives::Exchange::Deribit, testnet};
    parts.mkt_streams = MktStreamManager::new_deribit(ex, tx, kDeribitStreamBatch, testnet, symbols, {});
    parts.user_streams = UserStreamManager::new_deribit(*credential, testnet, InstrumentKind::Perpetual, nullptr,
                                                        order_ids, tx, ex);
    parts.api.emplace(std::move(adapter));
    parts.market = std::move(market);
    parts.balances = std::move(*balances);
    parts.positions = std::move(*positions);
    parts.native_symbol = [](const primitives::Symbol& s, InstrumentKind) {
        return exchange::deribit::symbol_to_native(s, InstrumentKind::Perpetual);
    };
    return common_tail(ctx, std::move(rt), std::move(parts));
}

InitResult init_deribit_spot_v1(daemon::ExecutorContext& ctx) {
    log::info(kTarget, "initializing deribit_spot_v1 executor...", {{"exchange", ctx.entry}});
    events::EventSender tx = ctx.event_tx;
    auto rt = build_runtime();
    const auto ex = rt->ex();

    auto credential = credential::resolve_deribit(ctx.entry, ctx.credentials);
    if (!credential) return tl::unexpected(std::move(credential.error().message));
    const bool testnet = ctx.credentials.testnet;
    auto client = testnet ? deribit_rest::new_testnet(ex, *credential) : deribit_rest::new_mainnet(ex, *credential);

    auto instruments = await_on(*rt, deribit_rest::get_instruments(client, InstrumentKind::Spot));
    if (!instruments) return tl::unexpected(instruments.error().message());
    log::info(kTarget, "fetched deribit spot pairs", {{"count", static_cast<std::uint64_t>(instruments->infos.size())}});
    auto symbols = instrument_list(instruments->infos);
    auto shared_symbols = api_module::make_shared_symbols();
    auto tickers = await_on(*rt, deribit_rest::get_book_summary_by_currency(client, InstrumentKind::Spot));
    if (!tickers) return tl::unexpected(tickers.error().message());
    auto market = build_symbol_table(std::move(*tickers), std::move(instruments->infos), {});

    auto order_ids = ws_api::deribit::make_order_ids();
    auto adapter = api_module::deribit::new_adapter(*credential, tx, ex, kDeribitSettings, testnet, InstrumentKind::Spot,
                                                    shared_symbols, order_ids);
    auto balances = await_on(*rt, deribit_rest::get_account_summaries(client));
    if (!balances) return tl::unexpected(balances.error().message());
    log::info(kTarget, "fetched spot account state", {{"balances", log::lazy([&balances] { return map_debug(*balances); })}});
    // A value that could not be read stays unset rather than 0.
    const std::optional<double> nav = await_on(*rt, deribit_rest::get_account_state(client));

    KindParts parts{primitives::Exchange::Deribit, testnet};
    parts.total_equity = nav;
    parts.mkt_streams = MktStreamManager::new_deribit(ex, tx, kDeribitStreamBatch, testnet, symbols, {});
    parts.user_streams = UserStreamManager::new_deribit(*credential, testnet, InstrumentKind::Spot, shared_symbols,
                                                        order_ids, tx, ex);
    parts.api.emplace(std::move(adapter));
    parts.market = std::move(market);
    parts.balances = std::move(*balances);
    parts.native_symbol = [](const primitives::Symbol& s, InstrumentKind) {
        return exchange::deribit::symbol_to_native(s, InstrumentKind::Spot);
    };
    return common_tail(ctx, std::move(rt), std::move(parts));
}

}  // namespace corvanite::ticket_executor::init
