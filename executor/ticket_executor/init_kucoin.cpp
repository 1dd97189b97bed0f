// The KuCoin kinds: perpetual futures of a classic account in one-way mode (kucoin_v1) and the
// classic spot account (kucoin_spot_v1). Both always use the live hosts (KuCoin has no test
// host for them; a testnet entry is refused before this runs), and neither puts book tickers
// or price history in the symbol table: the market streams bring the first quotes.
#include <utility>

#include "exchange_lib/api/kucoin/endpoints.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"
#include "executor/api_module/kucoin.hpp"
#include "executor/ticket_executor/init.hpp"

namespace corvanite::ticket_executor::init {

namespace {

namespace kucoin_rest = corvanite::kucoin;
using mkt_stream_manager::MktStreamManager;
using kucoin_rest::KucoinClient;
using user_stream_manager::UserStreamManager;

constexpr std::size_t kKucoinStreamBatch = 50;
constexpr api_module::ApiSettings kKucoinSettings{1, 60, 360};

std::string native_futures(const primitives::Symbol& s, primitives::InstrumentKind) {
    return exchange::kucoin::symbol_to_native(s);
}
std::string native_spot(const primitives::Symbol& s, primitives::InstrumentKind) {
    return exchange::kucoin::spot_symbol_to_native(s);
}

}  // namespace

InitResult init_kucoin_v1(daemon::ExecutorContext& ctx) {
    log::info(kTarget, "initializing kucoin_v1 executor...", {{"exchange", ctx.entry}});
    events::EventSender tx = ctx.event_tx;
    auto rt = build_runtime();
    const auto ex = rt->ex();

    auto credential = credential::resolve_kucoin(ctx.entry, ctx.credentials);
    if (!credential) return tl::unexpected(std::move(credential.error().message));
    KucoinClient client = KucoinClient::new_futures(ex, *credential);

    if (auto mode = await_on(*rt, kucoin_rest::client::check_account_mode(client)); !mode) return tl::unexpected(mode.error().message());
    log::info(kTarget, "kucoin account is classic (isolated futures)");
    if (auto pm = await_on(*rt, kucoin_rest::client::get_position_mode(client)); !pm) return tl::unexpected(pm.error().message());
    log::info(kTarget, "kucoin account is in one-way position mode");

    auto contracts = await_on(*rt, kucoin_rest::client::get_contracts(client));
    if (!contracts) return tl::unexpected(contracts.error().message());
    log::info(kTarget, "fetched kucoin contracts", {{"count", static_cast<std::uint64_t>(contracts->size())}});
    auto symbols = instrument_list(*contracts);
    auto market = bare_symbol_table(*contracts);

    auto adapter = api_module::kucoin::make(client, false, api_module::make_shared_symbols(), tx, ex, kKucoinSettings);
    auto balances = await_on(*rt, kucoin_rest::client::get_account_overview(client));
    if (!balances) return tl::unexpected(balances.error().message());
    auto positions = await_on(*rt, kucoin_rest::client::get_positions(client));
    if (!positions) return tl::unexpected(positions.error().message());
    log::info(kTarget, "fetched account state",
              {{"balances", log::lazy([&balances] { return map_debug(*balances); })},
               {"positions", log::lazy([&positions] { return map_debug(*positions); })}});

    KindParts parts{primitives::Exchange::Kucoin, ctx.credentials.testnet};
    parts.mkt_streams = MktStreamManager::new_kucoin(ex, tx, kKucoinStreamBatch, false, false, symbols, {});
    parts.user_streams = UserStreamManager::new_kucoin_v1(*credential, false, tx, ex);
    parts.api.emplace(std::move(adapter));
    parts.market = std::move(market);
    parts.balances = std::move(*balances);
    parts.positions = std::move(*positions);
    parts.native_symbol = native_futures;
    return common_tail(ctx, std::move(rt), std::move(parts));
}

InitResult init_kucoin_spot_v1(daemon::ExecutorContext& ctx) {
    log::info(kTarget, "initializing kucoin_spot_v1 executor...", {{"exchange", ctx.entry}});
    events::EventSender tx = ctx.event_tx;
    auto rt = build_runtime();
    const auto ex = rt->ex();

    auto credential = credential::resolve_kucoin(ctx.entry, ctx.credentials);
    if (!credential) return tl::unexpected(std::move(credential.error().message));
    KucoinClient client = KucoinClient::new_spot(ex, *credential);

    if (auto mode = await_on(*rt, kucoin_rest::client_spot::check_account_mode(client)); !mode)
        return tl::unexpected(mode.error().message());
    log::info(kTarget, "kucoin account is a supported (classic) spot account");

    auto pairs = await_on(*rt, kucoin_rest::client_spot::get_symbols(client));
    if (!pairs) return tl::unexpected(pairs.error().message());
    log::info(kTarget, "fetched kucoin spot symbols", {{"count", static_cast<std::uint64_t>(pairs->size())}});
    auto symbols = instrument_list(*pairs);
    auto shared_symbols = api_module::make_shared_symbols();
    auto market = bare_symbol_table(*pairs);

    auto adapter = api_module::kucoin::make(client, true, shared_symbols, tx, ex, kKucoinSettings);
    auto account = await_on(*rt, kucoin_rest::client_spot::get_balances(client, {}));
    if (!account) return tl::unexpected(account.error().message());
    log::info(kTarget, "fetched spot account state",
              {{"balances", log::lazy([&account] { return map_debug(account->balances); })},
               {"positions", log::lazy([&account] { return map_debug(account->positions); })}});
    auto equity = await_on(*rt, kucoin_rest::client_spot::get_spot_account_state(client));

    KindParts parts{primitives::Exchange::Kucoin, ctx.credentials.testnet};
    parts.total_equity = equity;
    parts.mkt_streams = MktStreamManager::new_kucoin(ex, tx, kKucoinStreamBatch, false, true, symbols, {});
    parts.user_streams = UserStreamManager::new_kucoin_spot_v1(*credential, shared_symbols, tx, ex);
    parts.api.emplace(std::move(adapter));
    parts.market = std::move(market);
    parts.balances = std::move(account->balances);
    parts.positions = std::move(account->positions);
    parts.native_symbol = native_spot;
    return common_tail(ctx, std::move(rt), std::move(parts));
}

}  // namespace corvanite::ticket_executor::init
