// The Hyperliquid kind (hyperliquid_v1), perpetuals or spot pairs by the entry name: checks the
// key by signing once, refuses abstraction modes whose balance it cannot value, reads the
// market, mids, one-minute history and the account over "/info", then starts the order-entry
// pool, the market streams and the account stream.
#include <utility>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/hyperliquid/endpoints.hpp"
#include "exchange_lib/api/hyperliquid/parsers.hpp"
#include "exchange_lib/api/hyperliquid/sign.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"
#include "exchange_lib/runtime/timer.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "executor/api_module/hyperliquid.hpp"
#include "executor/ticket_executor/init.hpp"

namespace corvanite::ticket_executor::init {

namespace {

namespace hl = corvanite::hyperliquid;
using mkt_stream_manager::MktStreamManager;
using user_stream_manager::UserStreamManager;

constexpr std::size_t kHyperliquidStreamBatch = 50;
constexpr std::uint64_t kHyperliquidKlinePauseMs = 60;
constexpr api_module::ApiSettings kHyperliquidSettings{1, 60, 360};

bool is_spot_entry(std::string_view name) { return name.size() >= 4 && name.substr(name.size() - 4) == "spot"; }

// The last closed minutes of every instrument by its coin name; a symbol whose candles fail
// is logged and left out.
boost::asio::awaitable<KlineMap> fetch_hyperliquid_klines(hl::HyperliquidClient client,
                                                          const binance::InstrumentInfoMap& instruments,
                                                          std::unordered_map<primitives::Symbol, std::string> coins,
                                                          std::size_t bars, std::uint64_t pause_ms) {
    const KlineWindow window = kline_window(utils::now_ms(), bars);
    KlineMap out;
    for (const auto& [symbol, info] : instruments) {
        auto coin = coins.find(symbol);
        if (coin == coins.end()) continue;
        boost::json::object req;
        req["coin"] = coin->second;
        req["interval"] = "1m";
        req["startTime"] = window.start_ms;
        req["endTime"] = window.end_ms;
        boost::json::object body;
        body["type"] = "candleSnapshot";
        body["req"] = std::move(req);
        auto reply = co_await hl::post_info(client.http, client.base_url(), boost::json::value(std::move(body)));
        primitives::ApiResult<std::vector<primitives::Bar>> got =
            reply ? hl::parsers::parse_candles(*reply) : primitives::ApiResult<std::vector<primitives::Bar>>(tl::unexpected(reply.error()));
        if (got) {
            out.insert_or_assign(symbol, reversed_bars(*got, bars));
        } else {
            log::warn(kTarget, "failed to fetch hyperliquid klines, skipping",
                      {{"symbol", symbol.concat()}, {"error", got.error().message()}});
        }
        if (pause_ms != 0) co_await runtime::sleep_for(std::chrono::milliseconds(pause_ms));
    }
    log::info(kTarget, "fetched hyperliquid historical klines", {{"count", static_cast<std::uint64_t>(out.size())}});
    co_return out;
}

}  // namespace

InitResult init_hyperliquid_v1(daemon::ExecutorContext& ctx) {
    log::info(kTarget, "initializing hyperliquid_v1 executor...", {{"exchange", ctx.entry}});
    events::EventSender tx = ctx.event_tx;
    auto rt = build_runtime();
    const auto ex = rt->ex();
    const bool spot = is_spot_entry(ctx.entry);
    const auto kind = spot ? primitives::InstrumentKind::Spot : primitives::InstrumentKind::Perpetual;
    const bool testnet = ctx.credentials.testnet;

    auto signer = resolve_signer_address(ctx.entry, ctx.credentials);
    if (!signer) return tl::unexpected(std::move(signer.error()));
    const std::string address = signer->address;
    credential::HyperliquidCredential credential{ctx.entry, signer->address, signer->private_key, std::nullopt,
                                                 std::nullopt};

    // The key must sign before anything is asked of the venue; the signature is thrown away.
    if (auto sig = hl::sign::sign_update_leverage_action(credential.private_key, hl::sign::update_leverage_action(0, true, 1),
                                                         std::nullopt, 0, std::nullopt, testnet);
        !sig) {
        return tl::unexpected("hyperliquid: invalid agent key: " + sig.error().message());
    }

    auto client = hl::HyperliquidClient::create(ex, credential, testnet);
    // An API wallet's key would trade its master's account while every query and stream read
    // the agent's own, empty one: asked before anything else.
    auto role = await_on(*rt, hl::client::get_user_role(client, address));
    if (!role) return tl::unexpected(role.error().message());
    if (auto refusal = hl::client::agent_key_refusal(address, *role)) return tl::unexpected(std::move(*refusal));

    auto mode = await_on(*rt, hl::client::get_user_abstraction(client, address));
    if (!mode) return tl::unexpected(mode.error().message());
    bool unified = false;
    if (spot) {
        if (*mode != "default" && *mode != "unifiedAccount" && *mode != "disabled") {
            return tl::unexpected("hyperliquid spot account " + address + " is in '" + *mode +
                                  "' abstraction mode, which corvanite does not support for spot (portfolio-margin / "
                                  "dex-abstraction use a multi-asset collateral layout the spot USDC read cannot value). "
                                  "Switch to unifiedAccount or Standard/Manual mode");
        }
        log::info(kTarget, "hyperliquid spot executor \xe2\x80\x94 account state from the spot clearinghouse",
                  {{"abstraction", *mode}});
    } else if (*mode == "unifiedAccount") {
        unified = true;
        log::info(kTarget,
                  "hyperliquid account is a UNIFIED account \xe2\x80\x94 reading equity from the spot clearinghouse "
                  "(perp accountValue reads ~0 in unified mode)",
                  {{"abstraction", *mode}});
    } else if (*mode == "default" || *mode == "disabled") {
        log::info(kTarget, "hyperliquid account abstraction mode is perp-authoritative", {{"abstraction", *mode}});
    } else {
        return tl::unexpected("hyperliquid account " + address + " is in '" + *mode +
                              "' abstraction mode, which corvanite does not support \xe2\x80\x94 it reads the perp "
                              "clearinghouseState for NAV, but portfolio-margin / dex-abstraction route the balance "
                              "elsewhere (perp accountValue reads ~0 \xe2\x86\x92 phantom NAV loss). Switch the account to "
                              "unifiedAccount (HL's recommended default) or Standard/Manual mode \xe2\x80\x94 corvanite "
                              "supports both");
    }

    primitives::ApiResult<hl::HyperliquidMeta> meta;
    if (spot) {
        meta = await_on(*rt, hl::client::get_spot_meta(client));
    } else {
        meta = await_on(*rt, hl::client::get_perp_meta(client));
    }
    if (!meta) return tl::unexpected(meta.error().message());
    log::info(kTarget, "fetched hyperliquid instrument infos", {{"count", static_cast<std::uint64_t>(meta->instruments.size())}});
    auto symbols = instrument_list(meta->instruments);
    hl::client::set_coin_map(client, meta->symbols_by_coin);

    auto mids = await_on(*rt, hl::client::get_all_mids(client));
    if (!mids) return tl::unexpected(mids.error().message());
    const std::int64_t now = utils::now_ms();
    binance::BookTickerMap tickers = hl::parsers::mid_quotes(*mids, now);
    wait_for_kline_window();
    auto bars = await_on(*rt, fetch_hyperliquid_klines(client, meta->instruments, meta->coins_by_symbol, kHistoryBars,
                                                       kHyperliquidKlinePauseMs));
    std::vector<primitives::Symbol> spot_symbols;
    for (const auto& [symbol, coin] : meta->coins_by_symbol) spot_symbols.push_back(symbol);
    auto market = build_symbol_table(std::move(tickers), meta->instruments, std::move(bars));

    auto adapter = api_module::hyperliquid::make(credential, tx, ex, kHyperliquidSettings, kind, testnet, unified,
                                                 meta->asset_indices);
    hl::client::set_coin_map(adapter.client, meta->symbols_by_coin);

    handler::BalanceMap balances;
    ticket_manager::PositionMap positions;
    if (spot) {
        auto state = await_on(*rt, hl::client::get_spot_account_state(adapter.client, address, spot_symbols));
        if (!state) return tl::unexpected(state.error().message());
        balances = std::move(state->balances);
        positions = std::move(state->positions);
    } else {
        primitives::ApiResult<hl::HyperliquidAccountState> state;
        if (unified) {
            state = await_on(*rt, hl::client::get_account_state(adapter.client, address));
        } else {
            state = await_on(*rt, hl::client::get_clearinghouse_state(adapter.client, address));
        }
        if (!state) return tl::unexpected(state.error().message());
        balances = std::move(state->balances);
        positions = std::move(state->positions);
    }
    log::info(kTarget, "fetched account state",
              {{"balances", log::lazy([&balances] { return map_debug(balances); })},
               {"positions", log::lazy([&positions] { return map_debug(positions); })}});

    KindParts parts{primitives::Exchange::Hyperliquid, testnet};
    parts.mkt_streams = MktStreamManager::new_hyperliquid(ex, tx, kHyperliquidStreamBatch, testnet, symbols, {}, meta->symbols_by_coin);
    parts.user_streams = UserStreamManager::new_hyperliquid_v1(address, testnet, unified, kind,
                                                               spot ? meta->symbols_by_coin : hl::CoinMap{}, tx, ex);
    parts.api.emplace(std::move(adapter));
    parts.market = std::move(market);
    parts.balances = std::move(balances);
    parts.positions = std::move(positions);
    parts.native_symbol = [](const primitives::Symbol& s, primitives::InstrumentKind k) {
        return exchange::hyperliquid::symbol_to_native(s, k);
    };
    return common_tail(ctx, std::move(rt), std::move(parts));
}

}  // namespace corvanite::ticket_executor::init
