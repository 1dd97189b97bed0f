// The Bybit kinds: linear perpetuals (bybit_v1) and spot (bybit_spot_v1). Neither fetches
// book tickers or price history: the streams bring both.
#include <utility>

#include "exchange_lib/api/bybit/endpoints.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"
#include "exchange_lib/runtime/block_on.hpp"
#include "executor/api_module/bybit.hpp"
#include "executor/ticket_executor/init.hpp"

namespace corvanite::ticket_executor::init {

namespace {

namespace bybit_rest = corvanite::bybit;
using mkt_stream_manager::MktStreamManager;
using user_stream_manager::UserStreamManager;

constexpr std::size_t kBybitStreamBatch = 50;
constexpr api_module::ApiSettings kBybitSettings{1, 60, 360};

}  // namespace

InitResult init_bybit_v1(daemon::ExecutorContext& ctx) {
    log::info(kTarget, "initializing bybit_v1 executor...", {{"exchange", ctx.entry}});
    events::EventSender tx = ctx.event_tx;
    auto rt = build_runtime();
    const auto ex = rt->ex();

    auto credential = credential::resolve_bybit(ctx.entry, ctx.credentials);
    if (!credential) return tl::unexpected(std::move(credential.error().message));
    const bool testnet = ctx.credentials.testnet;
    auto client = testnet ? bybit_rest::BybitClient::create_testnet(ex, *credential) : bybit_rest::BybitClient::create(ex, *credential);

    auto status = await_on(*rt, bybit_rest::client::get_account_info(client));
    if (!status) return tl::unexpected(status.error().message());
    if (*status == 1)
        return tl::unexpected(std::string(
            "bybit account is Classic (unifiedMarginStatus=1); corvanite requires a Unified Trading Account (UTA)"));
    log::info(kTarget, "bybit account is UTA", {{"uta_status", *status}});

    if (auto one_way = await_on(*rt, bybit_rest::client::switch_to_one_way_mode(client)); !one_way)
        return tl::unexpected(one_way.error().message());
    log::info(kTarget, "bybit account is in one-way position mode");

    auto instruments = await_on(*rt, bybit_rest::client::get_instruments(client));
    if (!instruments) return tl::unexpected(instruments.error().message());
    log::info(kTarget, "fetched bybit contracts", {{"count", static_cast<std::uint64_t>(instruments->size())}});
    auto symbols = instrument_list(*instruments);
    auto market = bare_symbol_table(*instruments);

    auto adapter = api_module::bybit::new_linear(*credential, tx, ex, kBybitSettings, testnet);

    auto balances = await_on(*rt, bybit_rest::client::get_wallet_balance(client));
    if (!balances) return tl::unexpected(balances.error().message());
    auto positions = await_on(*rt, bybit_rest::client::get_positions(client));
    if (!positions) return tl::unexpected(positions.error().message());
    log::info(kTarget, "fetched account state",
              {{"balances", log::lazy([&balances] { return map_debug(*balances); })},
               {"positions", log::lazy([&positions] { return map_debug(*positions); })}});

    KindParts parts{primitives::Exchange::Bybit, testnet};
    parts.mkt_streams = MktStreamManager::new_bybit(ex, tx, kBybitStreamBatch, testnet, false, symbols, {});
    parts.user_streams = UserStreamManager::new_bybit_v1(*credential, testnet, tx, ex);
    parts.api.emplace(std::move(adapter));
    parts.market = std::move(market);
    parts.balances = std::move(*balances);
    parts.positions = std::move(*positions);
    parts.native_symbol = [](const primitives::Symbol& s, primitives::InstrumentKind) {
        return exchange::bybit::symbol_to_native(s, false);
    };
    return common_tail(ctx, std::move(rt), std::move(parts));
}

InitResult init_bybit_spot_v1(daemon::ExecutorContext& ctx) {
    log::info(kTarget, "initializing bybit_spot_v1 executor...", {{"exchange", ctx.entry}});
    events::EventSender tx = ctx.event_tx;
    auto rt = build_runtime();
    const auto ex = rt->ex();

    auto credential = credential::resolve_bybit(ctx.entry, ctx.credentials);
    if (!credential) return tl::unexpected(std::move(credential.error().message));
    const bool testnet = ctx.credentials.testnet;
    auto client =
        testnet ? bybit_rest::BybitSpotClient::create_testnet(ex, *credential) : bybit_rest::BybitSpotClient::create(ex, *credential);

    // A classic account is refused by the call itself, before anything else is fetched.
    if (auto status = await_on(*rt, bybit_rest::client_spot::get_account_info(client)); !status)
        return tl::unexpected(status.error().message());
    log::info(kTarget, "bybit account is a supported (UTA) spot account");

    auto instruments = await_on(*rt, bybit_rest::client_spot::get_instruments(client));
    if (!instruments) return tl::unexpected(instruments.error().message());
    log::info(kTarget, "fetched bybit spot symbols", {{"count", static_cast<std::uint64_t>(instruments->size())}});
    auto symbols = instrument_list(*instruments);
    auto market = bare_symbol_table(*instruments);

    auto shared_symbols = api_module::make_shared_symbols();
    auto adapter = api_module::bybit::new_spot(*credential, shared_symbols, tx, ex, kBybitSettings, testnet);

    auto account = await_on(*rt, bybit_rest::client_spot::get_wallet_balance(client, shared_symbols->snapshot()));
    if (!account) return tl::unexpected(account.error().message());
    log::info(kTarget, "fetched spot account state",
              {{"balances", log::lazy([&account] { return map_debug(account->balances); })},
               {"positions", log::lazy([&account] { return map_debug(account->positions); })}});

    KindParts parts{primitives::Exchange::Bybit, testnet};
    parts.total_equity = await_on(*rt, bybit_rest::client_spot::get_total_equity(client));
    parts.mkt_streams = MktStreamManager::new_bybit(ex, tx, kBybitStreamBatch, testnet, true, symbols, {});
    parts.user_streams = UserStreamManager::new_bybit_spot_v1(*credential, shared_symbols, testnet, tx, ex);
    parts.api.emplace(std::move(adapter));
    parts.market = std::move(market);
    parts.balances = std::move(account->balances);
    parts.positions = std::move(account->positions);
    parts.native_symbol = [](const primitives::Symbol& s, primitives::InstrumentKind) {
        return exchange::bybit::symbol_to_native(s, true);
    };
    return common_tail(ctx, std::move(rt), std::move(parts));
}

}  // namespace corvanite::ticket_executor::init
