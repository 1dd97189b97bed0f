#include "executor/pub_cli/check/account.hpp"

#include "executor/pub_cli/check/aster.hpp"

#include <array>
#include <utility>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "exchange_lib/api/binance/endpoints.hpp"
#include "exchange_lib/api/bybit/endpoints.hpp"
#include "exchange_lib/api/bitget/endpoints.hpp"
#include "exchange_lib/api/gateio/endpoints.hpp"
#include "exchange_lib/api/kraken/endpoints.hpp"
#include "exchange_lib/api/kucoin/endpoints.hpp"
#include "exchange_lib/api/okx/endpoints.hpp"
#include "exchange_lib/api/orderly/endpoints.hpp"
#include "executor/pub_cli/check/clients.hpp"
#include "executor/pub_cli/check/hyperliquid.hpp"

namespace corvanite::pub_cli::check {

namespace asio = boost::asio;
using primitives::ApiError;

std::optional<EntryKind> entry_kind(std::string_view name) {
    struct Row {
        std::string_view name;
        EntryKind kind;
    };
    static constexpr std::array kRows = {
        Row{"okx-swap", EntryKind::OkxSwap},
        Row{"okx-spot", EntryKind::OkxSpot},
        Row{"aster-perp", EntryKind::AsterPerp},
        Row{"aster-spot", EntryKind::AsterSpot},
        Row{"binance-spot", EntryKind::BinanceSpot},
        Row{"aster-perp-v1", EntryKind::AsterPerpV1},
        Row{"binance-futures", EntryKind::BinanceFutures},
        Row{"hyperliquid-perp", EntryKind::HyperliquidPerp},
        Row{"hyperliquid-spot", EntryKind::HyperliquidSpot},
        Row{"bybit-perp", EntryKind::BybitPerp},
        Row{"bybit-spot", EntryKind::BybitSpot},
        Row{"kraken-spot", EntryKind::KrakenSpot},
        Row{"gateio-spot", EntryKind::GateioSpot},
        Row{"kucoin-spot", EntryKind::KucoinSpot},
        Row{"bitget-spot", EntryKind::BitgetSpot},
        Row{"gateio-futures", EntryKind::GateioFutures},
        Row{"kraken-futures", EntryKind::KrakenFutures},
        Row{"kucoin-futures", EntryKind::KucoinFutures},
        Row{"bitget-futures", EntryKind::BitgetFutures},
    };
    for (const auto& row : kRows) {
        if (row.name == name) return row.kind;
    }
    if (name.size() >= 7 && name.substr(0, 7) == "orderly") return EntryKind::Orderly;
    return std::nullopt;
}

namespace {

tl::unexpected<std::string> failed(const ApiError& e) { return tl::unexpected(e.message()); }

std::string balances_returned(std::size_t n, std::string_view suffix = {}) {
    return std::to_string(n) + " asset balances returned" + std::string(suffix);
}

asio::awaitable<AccountResult> binance_futures(std::string name, public_config::ExchangeCredentials entry) {
    const auto ex = co_await asio::this_coro::executor;
    auto client = binance_futures_client(ex, name, entry);
    auto balances = co_await binance::futures::get_balance(std::move(client));
    if (!balances) co_return failed(balances.error());
    co_return balances_returned(balances->size());
}

asio::awaitable<AccountResult> binance_spot(std::string name, public_config::ExchangeCredentials entry) {
    const auto ex = co_await asio::this_coro::executor;
    auto client = binance_spot_client(ex, name, entry);
    // A key without the trading permission reads balances fine but every order would fail.
    auto can_trade = co_await binance::spot::check_can_trade(client);
    if (!can_trade) co_return failed(can_trade.error());
    std::vector<primitives::Symbol> no_symbols;
    auto account = co_await binance::spot::get_account_balances(std::move(client), std::move(no_symbols));
    if (!account) co_return failed(account.error());
    co_return balances_returned(account->balances.size(), " (spot)");
}

asio::awaitable<AccountResult> okx(std::string name, public_config::ExchangeCredentials entry, bool spot) {
    const auto ex = co_await asio::this_coro::executor;
    auto client = okx_client(ex, name, entry);
    if (!client) co_return tl::unexpected(std::move(client.error()));
    auto balances = co_await okx::client::get_balance(*client);
    if (!balances) co_return failed(balances.error());
    co_return balances_returned(balances->size(), spot ? " (spot)" : "");
}

asio::awaitable<AccountResult> bybit_perp(std::string name, public_config::ExchangeCredentials entry) {
    const auto ex = co_await asio::this_coro::executor;
    auto client = bybit_client(ex, name, entry);
    // The mode only annotates the detail: its failure must not fail a key that works.
    std::string note;
    auto status = co_await bybit::client::get_account_info(client);
    if (status) {
        if (*status == 1) {
            note = " (WARNING: Classic account \xe2\x80\x94 corvanite requires UTA)";
        } else {
            note = " (unifiedMarginStatus=" + std::to_string(*status) + ")";
        }
    }
    auto balances = co_await bybit::client::get_wallet_balance(std::move(client));
    if (!balances) co_return failed(balances.error());
    co_return balances_returned(balances->size(), note);
}

asio::awaitable<AccountResult> bybit_spot(std::string name, public_config::ExchangeCredentials entry) {
    const auto ex = co_await asio::this_coro::executor;
    auto client = bybit_spot_client(ex, name, entry);
    // Refuses a classic account before the wallet is read.
    auto status = co_await bybit::client_spot::get_account_info(client);
    if (!status) co_return failed(status.error());
    std::vector<primitives::Symbol> no_symbols;
    auto account = co_await bybit::client_spot::get_wallet_balance(std::move(client), std::move(no_symbols));
    if (!account) co_return failed(account.error());
    co_return balances_returned(account->balances.size(), " (UTA spot)");
}

asio::awaitable<AccountResult> gateio_futures(std::string name, public_config::ExchangeCredentials entry) {
    const auto ex = co_await asio::this_coro::executor;
    auto client = gateio_client(ex, name, entry, false);
    if (!client) co_return tl::unexpected(std::move(client.error()));
    auto balances = co_await gateio::client::get_account(*client);
    if (!balances) co_return failed(balances.error());
    co_return balances_returned(balances->size());
}

asio::awaitable<AccountResult> gateio_spot(std::string name, public_config::ExchangeCredentials entry) {
    const auto ex = co_await asio::this_coro::executor;
    auto client = gateio_client(ex, name, entry, true);
    if (!client) co_return tl::unexpected(std::move(client.error()));
    // A unified account is refused before the spot balances, which would under-report it.
    auto mode = co_await gateio::client_spot::get_unified_mode(*client);
    if (!mode) co_return failed(mode.error());
    auto balances = co_await gateio::client_spot::get_accounts(*client);
    if (!balances) co_return failed(balances.error());
    co_return balances_returned(balances->size(), " (classic spot)");
}

asio::awaitable<AccountResult> bitget_futures(std::string name, public_config::ExchangeCredentials entry) {
    auto client = co_await bitget_client(name, std::move(entry));
    if (!client) co_return tl::unexpected(std::move(client.error()));
    auto balances = co_await bitget::client::get_accounts(*client);
    if (!balances) co_return failed(balances.error());
    co_return balances_returned(balances->size());
}

asio::awaitable<AccountResult> bitget_spot(std::string name, public_config::ExchangeCredentials entry) {
    auto client = co_await bitget_spot_client(name, std::move(entry));
    if (!client) co_return tl::unexpected(std::move(client.error()));
    auto balances = co_await bitget::client_spot::get_assets(*client);
    if (!balances) co_return failed(balances.error());
    co_return balances_returned(balances->size(), " (spot)");
}

asio::awaitable<AccountResult> kucoin_futures(std::string name, public_config::ExchangeCredentials entry) {
    const auto ex = co_await asio::this_coro::executor;
    auto client = kucoin_client(ex, name, entry);
    if (!client) co_return tl::unexpected(std::move(client.error()));
    auto balances = co_await kucoin::client::get_account_overview(*client);
    if (!balances) co_return failed(balances.error());
    co_return balances_returned(balances->size());
}

asio::awaitable<AccountResult> kucoin_spot(std::string name, public_config::ExchangeCredentials entry) {
    const auto ex = co_await asio::this_coro::executor;
    auto client = kucoin_spot_client(ex, name, entry);
    if (!client) co_return tl::unexpected(std::move(client.error()));
    // Only the classic account's `trade` balances are what the spot executor trades.
    auto mode = co_await kucoin::client_spot::check_account_mode(*client);
    if (!mode) co_return failed(mode.error());
    auto balances = co_await kucoin::client_spot::get_accounts(*client);
    if (!balances) co_return failed(balances.error());
    co_return balances_returned(balances->size(), " (classic spot)");
}

asio::awaitable<AccountResult> kraken_futures(std::string name, public_config::ExchangeCredentials entry) {
    const auto ex = co_await asio::this_coro::executor;
    auto client = kraken_client(ex, name, entry);
    if (!client) co_return tl::unexpected(std::move(client.error()));
    auto balances = co_await kraken::client::get_accounts(*client);
    if (!balances) co_return failed(balances.error());
    co_return balances_returned(balances->size());
}

asio::awaitable<AccountResult> orderly_account(public_config::ExchangeCredentials entry) {
    const auto ex = co_await asio::this_coro::executor;
    auto client = orderly_client(ex, entry);
    auto balances = co_await orderly::client::get_holding(client);
    if (!balances) co_return failed(balances.error());
    co_return balances_returned(balances->size());
}

asio::awaitable<AccountResult> kraken_spot(std::string name, public_config::ExchangeCredentials entry) {
    const auto ex = co_await asio::this_coro::executor;
    auto client = kraken_spot_client(ex, name, entry);
    if (!client) co_return tl::unexpected(std::move(client.error()));
    auto assets = co_await kraken::client_spot::get_assets(*client);
    if (!assets) co_return failed(assets.error());
    auto balances = co_await kraken::client_spot::get_balance_map(*client, *assets);
    if (!balances) co_return failed(balances.error());
    co_return balances_returned(balances->size(), " (spot)");
}

}  // namespace

asio::awaitable<AccountResult> check_account(std::string name, public_config::ExchangeCredentials entry) {
    const auto kind = entry_kind(name);
    if (!kind) co_return tl::unexpected("unsupported exchange: " + name);
    switch (*kind) {
        case EntryKind::BinanceFutures: co_return co_await binance_futures(std::move(name), std::move(entry));
        case EntryKind::BinanceSpot: co_return co_await binance_spot(std::move(name), std::move(entry));
        case EntryKind::OkxSwap: co_return co_await okx(std::move(name), std::move(entry), false);
        case EntryKind::OkxSpot: co_return co_await okx(std::move(name), std::move(entry), true);
        case EntryKind::BybitPerp: co_return co_await bybit_perp(std::move(name), std::move(entry));
        case EntryKind::BybitSpot: co_return co_await bybit_spot(std::move(name), std::move(entry));
        case EntryKind::GateioFutures: co_return co_await gateio_futures(std::move(name), std::move(entry));
        case EntryKind::GateioSpot: co_return co_await gateio_spot(std::move(name), std::move(entry));
        case EntryKind::BitgetFutures: co_return co_await bitget_futures(std::move(name), std::move(entry));
        case EntryKind::BitgetSpot: co_return co_await bitget_spot(std::move(name), std::move(entry));
        case EntryKind::KucoinFutures: co_return co_await kucoin_futures(std::move(name), std::move(entry));
        case EntryKind::KucoinSpot: co_return co_await kucoin_spot(std::move(name), std::move(entry));
        case EntryKind::KrakenFutures: co_return co_await kraken_futures(std::move(name), std::move(entry));
        case EntryKind::KrakenSpot: co_return co_await kraken_spot(std::move(name), std::move(entry));
        case EntryKind::HyperliquidPerp:
            co_return co_await check_account_hyperliquid(std::move(name), std::move(entry), false);
        case EntryKind::HyperliquidSpot:
            co_return co_await check_account_hyperliquid(std::move(name), std::move(entry), true);
        case EntryKind::AsterPerp:
        case EntryKind::AsterSpot:
        case EntryKind::AsterPerpV1: co_return co_await check_account_aster(std::move(name), std::move(entry), *kind);
        case EntryKind::Orderly: co_return co_await orderly_account(std::move(entry));
    }
    co_return tl::unexpected(std::string(kNotInBuild));
}

}  // namespace corvanite::pub_cli::check
