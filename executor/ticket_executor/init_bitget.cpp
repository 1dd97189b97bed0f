// The Bitget kinds: USDT- and USDC-margined futures (bitget_v1) and spot (bitget_spot_v1), each
// on a classic or a unified account. The account mode comes from an answered settings probe
// only (a failed probe ends the warm-up and the supervisor retries); it then picks the REST
// paths, the adapter's bodies and the streams for the executor's life. Neither kind fetches
// book tickers or price history, and both use the live host.
#include <utility>

#include "exchange_lib/api/bitget/endpoints.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"
#include "executor/api_module/bitget.hpp"
#include "executor/ticket_executor/init.hpp"

namespace corvanite::ticket_executor::init {

namespace {

namespace bitget_rest = corvanite::bitget;
using mkt_stream_manager::MktStreamManager;
using primitives::BitgetAccountMode;
using bitget_rest::BitgetClient;
using bitget_rest::BitgetSpotClient;
using user_stream_manager::UserStreamManager;

constexpr std::size_t kBitgetStreamBatch = 50;
constexpr api_module::ApiSettings kBitgetSettings{1, 60, 360};

std::string_view mode_text(BitgetAccountMode m) { return m == BitgetAccountMode::Uta ? "Uta" : "Classic"; }

// The mode an answered probe gives; any failure is the warm-up's error.
tl::expected<BitgetAccountMode, std::string> probe_mode(ExecutorRuntime& rt, const credential::BitgetCredential& cred) {
    const BitgetClient probe = BitgetClient::create(rt.ex(), cred);
    const auto settings = await_on(rt, bitget_rest::client::get_account_settings(probe));
    const auto mode = bitget_rest::account_mode_from_probe(settings);
    if (!mode) return tl::unexpected(bitget_rest::probe_error_text(mode.error()));
    return *mode;
}

std::string bitget_futures_native(const primitives::Symbol& s, primitives::InstrumentKind) {
    return exchange::bitget::futures_symbol_to_native(s);
}

std::string bitget_spot_native(const primitives::Symbol& s, primitives::InstrumentKind) {
    return exchange::bitget::symbol_to_native(s, true);
}

}  // namespace

InitResult init_bitget_v1(daemon::ExecutorContext& ctx) {
    log::info(kTarget, "initializing bitget_v1 executor...", {{"exchange", ctx.entry}});
    events::EventSender tx = ctx.event_tx;
    auto rt = build_runtime();
    const auto ex = rt->ex();

    auto credential = credential::resolve_bitget(ctx.entry, ctx.credentials);
    if (!credential) return tl::unexpected(std::move(credential.error().message));
    auto mode = probe_mode(*rt, *credential);
    if (!mode) return tl::unexpected(std::move(mode.error()));
    log::info(kTarget, "detected bitget account mode", {{"mode", mode_text(*mode)}});

    BitgetClient client = BitgetClient::with_mode(ex, *credential, *mode);
    if (auto r = await_on(*rt, bitget_rest::client::check_position_mode(client)); !r) return tl::unexpected(r.error().message());
    log::info(kTarget, "bitget account is in one-way position mode");
    if (auto r = await_on(*rt, bitget_rest::client::check_asset_mode(client)); !r) return tl::unexpected(r.error().message());
    log::info(kTarget, "bitget account is in single-asset margin mode");

    auto contracts = await_on(*rt, bitget_rest::client::get_contracts(client));
    if (!contracts) return tl::unexpected(contracts.error().message());
    log::info(kTarget, "fetched bitget contracts", {{"count", static_cast<std::uint64_t>(contracts->size())}});
    auto symbols = instrument_list(*contracts);
    auto market = bare_symbol_table(*contracts);

    auto adapter = api_module::bitget::new_futures(client, tx, ex, kBitgetSettings);
    auto balances = await_on(*rt, bitget_rest::client::get_accounts(client));
    if (!balances) return tl::unexpected(balances.error().message());
    auto positions = await_on(*rt, bitget_rest::client::get_positions(client));
    if (!positions) return tl::unexpected(positions.error().message());
    log::info(kTarget, "fetched account state",
              {{"balances", log::lazy([&balances] { return map_debug(*balances); })},
               {"positions", log::lazy([&positions] { return map_debug(*positions); })}});

    const bool uta = *mode == BitgetAccountMode::Uta;
    KindParts parts{primitives::Exchange::Bitget, ctx.credentials.testnet};
    parts.mkt_streams = MktStreamManager::new_bitget(ex, tx, kBitgetStreamBatch, *mode, false, symbols, {});
    parts.user_streams = UserStreamManager::new_bitget_v1(*credential, uta, tx, ex);
    parts.api.emplace(std::move(adapter));
    parts.market = std::move(market);
    parts.balances = std::move(*balances);
    parts.positions = std::move(*positions);
    parts.native_symbol = bitget_futures_native;
    return common_tail(ctx, std::move(rt), std::move(parts));
}

InitResult init_bitget_spot_v1(daemon::ExecutorContext& ctx) {
    log::info(kTarget, "initializing bitget_spot_v1 executor...", {{"exchange", ctx.entry}});
    events::EventSender tx = ctx.event_tx;
    auto rt = build_runtime();
    const auto ex = rt->ex();

    auto credential = credential::resolve_bitget(ctx.entry, ctx.credentials);
    if (!credential) return tl::unexpected(std::move(credential.error().message));
    auto mode = probe_mode(*rt, *credential);
    if (!mode) return tl::unexpected(std::move(mode.error()));
    log::info(kTarget, "detected bitget account mode (spot)", {{"mode", mode_text(*mode)}});

    BitgetSpotClient client = BitgetSpotClient::with_mode(ex, *credential, *mode);
    auto pairs = await_on(*rt, bitget_rest::client_spot::get_symbols(client));
    if (!pairs) return tl::unexpected(pairs.error().message());
    log::info(kTarget, "fetched bitget spot symbols", {{"count", static_cast<std::uint64_t>(pairs->size())}});
    auto symbols = instrument_list(*pairs);
    auto market = bare_symbol_table(*pairs);

    // One list for the adapter and the private stream, or spot positions never arrive.
    auto shared_symbols = api_module::make_shared_symbols();
    auto adapter = api_module::bitget::new_spot(client, shared_symbols, tx, ex, kBitgetSettings);
    auto balances = await_on(*rt, bitget_rest::client_spot::get_assets(client));
    if (!balances) return tl::unexpected(balances.error().message());
    log::info(kTarget, "fetched bitget spot account state",
              {{"balances", log::lazy([&balances] { return map_debug(*balances); })}});
    auto equity = await_on(*rt, bitget_rest::client_spot::get_spot_account_state(client));

    const bool uta = *mode == BitgetAccountMode::Uta;
    KindParts parts{primitives::Exchange::Bitget, ctx.credentials.testnet};
    parts.total_equity = equity;
    parts.mkt_streams = MktStreamManager::new_bitget(ex, tx, kBitgetStreamBatch, *mode, true, symbols, {});
    parts.user_streams = UserStreamManager::new_bitget_spot_v1(*credential, uta, shared_symbols, tx, ex);
    parts.api.emplace(std::move(adapter));
    parts.market = std::move(market);
    parts.balances = std::move(*balances);
    parts.native_symbol = bitget_spot_native;
    return common_tail(ctx, std::move(rt), std::move(parts));
}

}  // namespace corvanite::ticket_executor::init
