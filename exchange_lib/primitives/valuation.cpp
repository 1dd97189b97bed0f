#include "exchange_lib/primitives/valuation.hpp"

#include <cmath>
#include <mutex>
#include <string>
#include <unordered_set>

#include "exchange_lib/log/log.hpp"
#include "exchange_lib/primitives/debug_text.hpp"

namespace corvanite {

namespace {

using primitives::Asset;
using primitives::BookTicker;
using primitives::Symbol;

constexpr std::string_view kDirectQuotes[] = {"usdt", "usdc", "usd1", "fdusd", "dai", "usd"};
constexpr std::string_view kBridges[] = {"btc", "eth"};

double rounded_mid(const BookTicker& t) { return std::round((t.bid + t.ask) * 0.5 * 1e8) / 1e8; }

std::optional<double> mid_of(const Symbol& s, const executor::utils::MarketStateMap& markets) {
    const auto it = markets.find(s);
    if (it == markets.end() || !it->second.book_ticker) return std::nullopt;
    return rounded_mid(*it->second.book_ticker);
}

std::optional<double> mid_of(const Symbol& s, const utils::BookTickerMap& tickers) {
    const auto it = tickers.find(s);
    if (it == tickers.end()) return std::nullopt;
    return rounded_mid(it->second);
}

template <class Map>
std::optional<double> direct_price(const Asset& asset, const Map& map) {
    Symbol s{asset, Asset()};
    for (std::string_view q : kDirectQuotes) {
        s.quote = Asset(q);
        if (auto mid = mid_of(s, map)) return mid;
    }
    return std::nullopt;
}

}  // namespace

namespace executor::utils {

void debug_append(std::string& out, const NavBreakdown& v) {
    primitives::DebugRecord(out, "NavBreakdown")
        .field("wallet", v.wallet)
        .field("margin", v.margin)
        .field("unrealized_pnl", v.unrealized_pnl)
        .field("total", v.total);
}

std::optional<double> asset_usd_price(const Asset& asset, const MarketStateMap& markets) {
    if (asset.is_stablecoin()) return 1.0;
    if (auto direct = direct_price(asset, markets)) return direct;
    for (std::string_view b : kBridges) {
        const Asset bridge(b);
        const auto mid = mid_of(Symbol{asset, bridge}, markets);
        if (!mid) continue;
        if (const auto bridge_price = direct_price(bridge, markets)) return *mid * *bridge_price;
    }
    return std::nullopt;
}

namespace {

double balances_value(const BalanceMap& balances, const MarketStateMap& markets, std::string_view context) {
    double sum = 0.0;
    for (const auto& [asset, balance] : balances) {
        if (const auto price = asset_usd_price(asset, markets)) {
            sum += balance.amount * *price;
        } else {
            log_no_usd_route(asset, context, balance.amount);
        }
    }
    return sum;
}

}  // namespace

NavBreakdown account_nav(const BalanceMap& wallet, const BalanceMap& margin, const PositionMap& positions,
                         const MarketStateMap& markets) {
    NavBreakdown nav;
    nav.wallet = balances_value(wallet, markets, "wallet");
    nav.margin = balances_value(margin, markets, "margin");
    for (const auto& [symbol, position] : positions) {
        const auto it = markets.find(symbol);
        if (it == markets.end() || !it->second.book_ticker) continue;
        const auto& info = it->second.instrument_info;
        if (info.instrument.kind == primitives::InstrumentKind::Spot) continue;
        const auto quote_price = asset_usd_price(symbol.quote, markets);
        if (!quote_price) continue;
        const double mid = rounded_mid(*it->second.book_ticker);
        nav.unrealized_pnl += *quote_price * ((position.size * (mid - position.entry_price)) * info.contract_value);
    }
    nav.total = (nav.wallet + nav.margin) + nav.unrealized_pnl;
    return nav;
}

void log_no_usd_route(const Asset& asset, std::string_view context, double amount) {
    // Shared by every executor of the process; only ever grows. Never destroyed, so a thread
    // still valuing during process exit cannot meet a dead set.
    struct Warned {
        std::mutex mutex;
        std::unordered_set<std::string> assets;
    };
    static Warned* const warned = new Warned;
    bool first;
    {
        std::lock_guard lock(warned->mutex);
        first = warned->assets.insert(asset.text()).second;
    }
    constexpr std::string_view target = "executor::utils";
    if (first) {
        log::warn(target, "no USD route for asset, skipping in NAV (repeats at debug)",
                  {{"asset", asset.text()}, {"amount", amount}, {"context", context}});
    } else {
        log::debug(target, "no USD route for asset, skipping in NAV",
                   {{"asset", asset.text()}, {"amount", amount}, {"context", context}});
    }
}

}  // namespace executor::utils

namespace utils {

double spot_nav_usd(const executor::utils::BalanceMap& balances, const BookTickerMap& tickers) {
    double sum = 0.0;
    for (const auto& [asset, balance] : balances) {
        if (asset.is_stablecoin()) {
            sum += balance.amount;
            continue;
        }
        if (const auto price = direct_price(asset, tickers)) {
            sum += balance.amount * *price;
            continue;
        }
        bool priced = false;
        for (std::string_view b : kBridges) {
            const Asset bridge(b);
            const auto mid = mid_of(Symbol{asset, bridge}, tickers);
            if (!mid) continue;
            const auto bridge_price = direct_price(bridge, tickers);
            if (!bridge_price) continue;
            sum += balance.amount * *mid * *bridge_price;
            priced = true;
            break;
        }
        if (!priced && log::enabled("corvanite::utils", log::Level::Debug)) {
            log::debug("corvanite::utils", "no USD route for asset in spot NAV, skipping",
                       {{"asset", primitives::debug_text(asset)}, {"amount", balance.amount}});
        }
    }
    return sum;
}

}  // namespace utils

}  // namespace corvanite
