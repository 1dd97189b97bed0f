// The Gate.io kinds: USDT-margined futures (gateio_v1) and a classic spot account
// (gateio_spot_v1). Both check the account's mode first, read instruments and book tickers,
// and fetch no price history.
#include <utility>

#include "exchange_lib/api/gateio/endpoints.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"
#include "exchange_lib/runtime/block_on.hpp"
#include "executor/api_module/gateio.hpp"
#include "executor/ticket_executor/init.hpp"

namespace corvanite::ticket_executor::init {

namespace {

namespace gateio_rest = corvanite::gateio;
using mkt_stream_manager::MktStreamManager;
using gateio_rest::GateioClient;
using user_stream_manager::UserStreamManager;

constexpr std::size_t kGateioStreamBatch = 50;
constexpr api_module::ApiSettings kGateioSettings{1, 60, 360};

std::string native(const primitives::Symbol& s, primitives::InstrumentKind) {
    return exchange::gateio::symbol_to_native(s);
}

}  // namespace

InitResult init_gateio_v1(daemon::ExecutorContext& ctx) {
    log::info(kTarget, "initializing gateio_v1 executor...", {{"exchange", ctx.entry}});
    events::EventSender tx = ctx.event_tx;
    auto rt = build_runtime();
    const auto ex = rt->ex();

    auto credential = credential::resolve_gateio(ctx.entry, ctx.credentials);
    if (!credential) return tl::unexpected(std::move(credential.error().message));
    const bool testnet = ctx.credentials.testnet;
    GateioClient client = testnet ? GateioClient::new_futures_testnet(ex, *credential) : GateioClient::new_futures(ex, *credential);

    auto margin_mode = await_on(*rt, gateio_rest::client::get_position_mode(client));
    if (!margin_mode) return tl::unexpected(margin_mode.error().message());
    const bool single_currency = *margin_mode == 3;
    log::info(kTarget, "gateio account is one-way + supported margin mode",
              {{"margin_mode", *margin_mode}, {"suppress_balance", single_currency}});

    auto contracts = await_on(*rt, gateio_rest::client::get_contracts(client));
    if (!contracts) return tl::unexpected(contracts.error().message());
    log::info(kTarget, "fetched gateio contracts", {{"count", static_cast<std::uint64_t>(contracts->size())}});
    auto symbols = instrument_list(*contracts);
    auto tickers = await_on(*rt, gateio_rest::client::get_tickers(client));
    if (!tickers) return tl::unexpected(tickers.error().message());
    auto market = build_symbol_table(std::move(*tickers), std::move(*contracts), {});

    auto adapter = api_module::gateio::new_futures(*credential, tx, ex, kGateioSettings, testnet);
    auto balances = await_on(*rt, gateio_rest::client::get_account(client));
    if (!balances) return tl::unexpected(balances.error().message());
    auto positions = await_on(*rt, gateio_rest::client::get_positions(client));
    if (!positions) return tl::unexpected(positions.error().message());
    log::info(kTarget, "fetched account state",
              {{"balances", log::lazy([&balances] { return map_debug(*balances); })},
               {"positions", log::lazy([&positions] { return map_debug(*positions); })}});
    auto user_id = await_on(*rt, gateio_rest::client::get_user_id(client));
    if (!user_id) return tl::unexpected(user_id.error().message());

    KindParts parts{primitives::Exchange::Gateio, testnet};
    parts.mkt_streams = MktStreamManager::new_gateio(ex, tx, kGateioStreamBatch, testnet, false, symbols, {});
    parts.user_streams =
        UserStreamManager::new_gateio_v1(*credential, std::move(*user_id), testnet, single_currency, tx, ex);
    parts.api.emplace(std::move(adapter));
    parts.market = std::move(market);
    parts.balances = std::move(*balances);
    parts.positions = std::move(*positions);
    parts.native_symbol = native;
    return common_tail(ctx, std::move(rt), std::move(parts));
}

InitResult init_gateio_spot_v1(daemon::ExecutorContext& ctx) {
    log::info(kTarget, "initializing gateio_spot_v1 executor...", {{"exchange", ctx.entry}});
    events::EventSender tx = ctx.event_tx;
    auto rt = build_runtime();
    const auto ex = rt->ex();

    auto credential = credential::resolve_gateio(ctx.entry, ctx.credentials);
    if (!credential) return tl::unexpected(std::move(credential.error().message));
    const bool testnet = ctx.credentials.testnet;
    GateioClient client = testnet ? GateioClient::new_spot_testnet(ex, *credential) : GateioClient::new_spot(ex, *credential);

    if (auto mode = await_on(*rt, gateio_rest::client_spot::get_unified_mode(client)); !mode)
        return tl::unexpected(mode.error().message());
    log::info(kTarget, "gateio account is a supported (classic) spot account");

    auto pairs = await_on(*rt, gateio_rest::client_spot::get_currency_pairs(client));
    if (!pairs) return tl::unexpected(pairs.error().message());
    log::info(kTarget, "fetched gateio spot currency pairs", {{"count", static_cast<std::uint64_t>(pairs->size())}});
    auto symbols = instrument_list(*pairs);
    auto shared_symbols = api_module::make_shared_symbols();
    auto tickers = await_on(*rt, gateio_rest::client_spot::get_tickers(client));
    if (!tickers) return tl::unexpected(tickers.error().message());
    auto market = build_symbol_table(std::move(*tickers), std::move(*pairs), {});

    auto adapter = api_module::gateio::new_spot(*credential, shared_symbols, tx, ex, kGateioSettings, testnet);
    auto account = await_on(*rt, gateio_rest::client_spot::get_balances(client, {}));
    if (!account) return tl::unexpected(account.error().message());
    log::info(kTarget, "fetched spot account state",
              {{"balances", log::lazy([&account] { return map_debug(account->balances); })},
               {"positions", log::lazy([&account] { return map_debug(account->positions); })}});
    auto equity = await_on(*rt, gateio_rest::client_spot::get_spot_account_state(client));

    KindParts parts{primitives::Exchange::Gateio, testnet};
    parts.total_equity = equity;
    parts.mkt_streams = MktStreamManager::new_gateio(ex, tx, kGateioStreamBatch, testnet, true, symbols, {});
    parts.user_streams = UserStreamManager::new_gateio_spot_v1(*credential, testnet, shared_symbols, tx, ex);
    parts.api.emplace(std::move(adapter));
    parts.market = std::move(market);
    parts.balances = std::move(account->balances);
    parts.positions = std::move(account->positions);
    parts.native_symbol = native;
    return common_tail(ctx, std::move(rt), std::move(parts));
}

}  // namespace corvanite::ticket_executor::init
