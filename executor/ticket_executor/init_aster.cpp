// The Aster kind (aster_v1): futures on the wallet-signed v3 API (aster-perp) or the HMAC v1
// API (aster-perp-v1), and spot (aster-spot). Futures accounts in multi-assets margin or hedge
// mode are refused: the executor reads one net position per symbol and USDT-valued margin.
#include <chrono>
#include <utility>

#include "exchange_lib/api/aster/rest.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/primitives/credential.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"
#include "exchange_lib/runtime/timer.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "executor/api_module/aster.hpp"
#include "executor/ticket_executor/init.hpp"

namespace corvanite::ticket_executor::init {

namespace {

namespace aster_rest = corvanite::aster::rest;
using corvanite::aster::AsterClientKind;
using corvanite::aster::ClientTag;
using mkt_stream_manager::MktStreamManager;
using user_stream_manager::UserStreamManager;

constexpr std::size_t kAsterStreamBatch = 50;
constexpr std::uint64_t kAsterKlinePauseMs = 60;

constexpr std::string_view kMultiAssetsRefusal =
    "aster account is in Multi-Assets (cross-collateral) margin mode, which corvanite does not support (NAV "
    "under-reports non-USDT/USDC collateral) — switch the account to Single-Asset mode (POST "
    "/fapi/v{1,3}/multiAssetsMargin with multiAssetsMargin=false)";
constexpr std::string_view kHedgeRefusal =
    "aster account is in Hedge (dual-side) position mode, which corvanite does not support (a net-position executor "
    "mis-reads per-side legs) — switch the account to One-way mode (POST /fapi/v{1,3}/positionSide/dual with "
    "dualSidePosition=false)";

tl::expected<AsterClientKind, std::string> aster_client(const daemon::ExecutorContext& ctx,
                                                        const boost::asio::any_io_executor& ex, bool testnet) {
    const ClientTag tag = corvanite::aster::tag_for_entry(ctx.entry);
    if (tag == ClientTag::V1) {
        auto cred = credential::resolve_aster_v1(ctx.entry, ctx.credentials);
        if (!cred) return tl::unexpected(std::string("aster-perp-v1: missing api_key/api_secret"));
        return AsterClientKind(corvanite::aster::AsterV1Client::create(ex, std::move(*cred), testnet));
    }
    auto signer = resolve_signer_address(ctx.entry, ctx.credentials);
    if (!signer) return tl::unexpected(std::move(signer.error()));
    auto cred = credential::aster_credential(ctx.entry, signer->address, signer->private_key);
    if (tag == ClientTag::Spot) return AsterClientKind(corvanite::aster::AsterSpotClient::create(ex, cred, testnet));
    return AsterClientKind(corvanite::aster::AsterClient::create(ex, cred, testnet));
}

}  // namespace

boost::asio::awaitable<KlineMap> fetch_aster_klines(const AsterClientKind& client,
                                                    const binance::InstrumentInfoMap& instruments, std::size_t bars,
                                                    std::uint64_t pause_ms) {
    const KlineWindow window = kline_window(utils::now_ms(), bars);
    KlineMap out;
    for (const auto& [symbol, info] : instruments) {
        auto got = co_await aster_rest::get_klines(client, symbol, window.start_ms, window.end_ms, static_cast<int>(bars));
        if (got) {
            out.insert_or_assign(symbol, reversed_bars(*got, bars));
        } else {
            log::warn(kTarget, "failed to fetch aster klines, skipping",
                      {{"symbol", symbol.concat()}, {"error", got.error().message()}});
        }
        if (pause_ms != 0) co_await runtime::sleep_for(std::chrono::milliseconds(pause_ms));
    }
    log::info(kTarget, "fetched aster historical klines", {{"count", static_cast<std::uint64_t>(out.size())}});
    co_return out;
}

InitResult init_aster_v1(daemon::ExecutorContext& ctx) {
    const bool testnet = ctx.credentials.testnet;
    log::info(kTarget, "initializing aster_v1 executor...", {{"exchange", ctx.entry}, {"testnet", testnet}});
    events::EventSender tx = ctx.event_tx;
    auto rt = build_runtime();
    const auto ex = rt->ex();

    auto client = aster_client(ctx, ex, testnet);
    if (!client) return tl::unexpected(std::move(client.error()));
    const bool spot = client->index() == 2;

    if (!spot) {
        auto multi = await_on(*rt, aster_rest::get_multi_assets_margin(*client));
        if (!multi) return tl::unexpected(multi.error().message());
        if (*multi) return tl::unexpected(std::string(kMultiAssetsRefusal));
        log::info(kTarget, "aster account is in single-asset margin mode");
        auto dual = await_on(*rt, aster_rest::get_position_mode(*client));
        if (!dual) return tl::unexpected(dual.error().message());
        if (*dual) return tl::unexpected(std::string(kHedgeRefusal));
        log::info(kTarget, "aster account is in one-way (single) position mode");
    }

    auto instruments = await_on(*rt, aster_rest::get_exchange_info(*client));
    if (!instruments) return tl::unexpected(instruments.error().message());
    log::info(kTarget, "fetched aster instrument infos", {{"count", static_cast<std::uint64_t>(instruments->size())}});
    auto symbols = instrument_list(*instruments);
    // Spot positions follow the pairs the executor trades, whatever their quote; it fills the
    // list as tickets come, so none is valued at start.
    auto traded_symbols = api_module::make_shared_symbols();

    auto tickers = await_on(*rt, aster_rest::get_book_tickers(*client));
    if (!tickers) return tl::unexpected(tickers.error().message());
    log::info(kTarget, "fetched aster book tickers", {{"count", static_cast<std::uint64_t>(tickers->size())}});

    wait_for_kline_window();
    auto bars = await_on(*rt, fetch_aster_klines(*client, *instruments, kHistoryBars, kAsterKlinePauseMs));
    auto market = build_symbol_table(std::move(*tickers), std::move(*instruments), std::move(bars));

    auto account = await_on(*rt, aster_rest::get_account(*client));
    if (!account) return tl::unexpected(account.error().message());
    corvanite::aster::PositionMap positions;
    if (spot) {
        positions = api_module::aster::value_in_usdt(account->balances, traded_symbols->snapshot());
    } else {
        auto risk = await_on(*rt, aster_rest::get_position_risk(*client));
        if (!risk) return tl::unexpected(risk.error().message());
        positions = std::move(*risk);
    }
    log::info(kTarget, "fetched aster account state",
              {{"balances", log::lazy([&account] { return map_debug(account->balances); })},
               {"positions", log::lazy([&positions] { return map_debug(positions); })}});

    KindParts parts{primitives::Exchange::Aster, testnet};
    if (spot) parts.total_equity = await_on(*rt, aster_rest::get_spot_account_state(*client));
    parts.api.emplace(api_module::aster::new_adapter(*client, traded_symbols, tx, ex));
    parts.mkt_streams = MktStreamManager::new_aster(ex, tx, kAsterStreamBatch, testnet, spot, symbols, {});
    if (spot) {
        parts.user_streams = UserStreamManager::new_aster_v1_b(*client, traded_symbols, tx, ex);
    } else {
        parts.user_streams = UserStreamManager::new_aster_v1(*client, tx, ex);
    }
    parts.market = std::move(market);
    parts.balances = std::move(account->balances);
    parts.positions = std::move(positions);
    parts.native_symbol = [](const primitives::Symbol& s, primitives::InstrumentKind) {
        return exchange::binance::symbol_to_native(s);
    };
    return common_tail(ctx, std::move(rt), std::move(parts));
}

}  // namespace corvanite::ticket_executor::init
