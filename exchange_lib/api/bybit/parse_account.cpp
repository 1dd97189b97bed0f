#include "exchange_lib/api/bybit/parse_account.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/bybit/user_events.hpp"
#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"
#include "exchange_lib/utils/integer_text.hpp"

namespace corvanite::bybit::parsers {

namespace bj = boost::json;
namespace jr = api::json_read;
using primitives::ApiError;

namespace {

// The unified account of a wallet answer and its coin rows.
struct Wallet {
    const bj::object* account = nullptr;
    const bj::array* coins = nullptr;
};

ApiResult<Wallet> wallet_of(const bj::value& result) {
    const bj::object* obj = result.if_object();
    const bj::array* list = obj ? jr::array_field(*obj, "list") : nullptr;
    if (list == nullptr || list->empty()) return tl::unexpected(ApiError::parse("wallet-balance: empty list"));
    Wallet w;
    w.account = (*list)[0].if_object();
    w.coins = w.account ? jr::array_field(*w.account, "coin") : nullptr;
    if (w.coins == nullptr) return tl::unexpected(ApiError::parse("wallet-balance: missing coin array"));
    return w;
}

const bj::object* coin_row(const bj::array& coins, std::string_view name) {
    for (const bj::value& row : coins) {
        const bj::object* o = row.if_object();
        if (o != nullptr && jr::text_field(*o, "coin") == std::optional<std::string_view>(name)) return o;
    }
    return nullptr;
}

// The walletBalance of the coin's row: 0 without a row, an error for a row without a number.
ApiResult<double> row_balance(const bj::array& coins, std::string_view name) {
    const bj::object* row = coin_row(coins, name);
    if (row == nullptr) return 0.0;
    if (auto v = jr::number_or_text(jr::field(*row, "walletBalance"))) return *v;
    return tl::unexpected(jr::parse_error("wallet-balance: ", std::string(name) + " row missing walletBalance"));
}

double max0(double v) { return v > 0.0 ? v : 0.0; }  // NaN gives 0

}  // namespace

std::optional<double> get_f64(const bj::value& value, std::string_view key) {
    const bj::object* obj = value.if_object();
    if (obj == nullptr) return std::nullopt;
    return jr::number_or_text(jr::field(*obj, key));
}

ApiResult<BalanceMap> parse_wallet_balance(const bj::value& result, std::int64_t time_ms) {
    auto w = wallet_of(result);
    if (!w) return tl::unexpected(std::move(w.error()));
    BalanceMap out;
    if (auto equity = jr::number_or_text(jr::field(*w->account, "totalEquity"))) {
        auto usdc = row_balance(*w->coins, "USDC");
        if (!usdc) return tl::unexpected(std::move(usdc.error()));
        const double upl = jr::number_or_text(jr::field(*w->account, "totalPerpUPL")).value_or(0.0);
        out.emplace(Asset("usdt"), Balance{max0(max0(*equity - upl) - *usdc), time_ms});
        if (*usdc > 0.0) out.emplace(Asset("usdc"), Balance{*usdc, time_ms});
        return out;
    }
    auto usdt = row_balance(*w->coins, "USDT");
    if (!usdt) return tl::unexpected(std::move(usdt.error()));
    auto usdc = row_balance(*w->coins, "USDC");
    if (!usdc) return tl::unexpected(std::move(usdc.error()));
    out.emplace(Asset("usdt"), Balance{*usdt, time_ms});
    out.emplace(Asset("usdc"), Balance{*usdc, time_ms});
    return out;
}

ApiResult<BalanceMap> parse_spot_wallet_balance(const bj::value& result, std::int64_t time_ms) {
    auto w = wallet_of(result);
    if (!w) return tl::unexpected(std::move(w.error()));
    BalanceMap out;
    for (const bj::value& row : *w->coins) {
        const bj::object* o = row.if_object();
        if (o == nullptr) continue;
        auto coin = jr::text_field(*o, "coin");
        auto amount = jr::number_or_text(jr::field(*o, "walletBalance"));
        if (!coin || !amount || *amount == 0.0) continue;
        out.insert_or_assign(Asset::lowercased(*coin), Balance{*amount, time_ms});
    }
    return out;
}

std::optional<double> parse_total_equity(const bj::value& result) {
    const bj::object* obj = result.if_object();
    const bj::array* list = obj ? jr::array_field(*obj, "list") : nullptr;
    if (list == nullptr || list->empty()) return std::nullopt;
    return get_f64((*list)[0], "totalEquity");
}

ApiResult<PositionMap> parse_positions(const bj::value& result) {
    const bj::object* obj = result.if_object();
    const bj::array* list = obj ? jr::array_field(*obj, "list") : nullptr;
    if (list == nullptr) return tl::unexpected(ApiError::parse("position/list: missing list array"));
    // The answer names its category once for every row.
    const events::Product product = user_data_stream::bybit::category_product(jr::text_field(*obj, "category"));
    PositionMap out;
    for (const bj::value& row : *list) {
        const bj::object* o = row.if_object();
        if (o == nullptr) continue;
        const std::int64_t idx = jr::integer_field(*o, "positionIdx").value_or(0);
        if (idx == 1 || idx == 2) continue;  // a hedge-mode leg
        auto native = jr::text_field(*o, "symbol");
        auto symbol = native ? exchange::bybit::symbol_from_native(*native, false) : std::nullopt;
        if (!symbol) continue;
        auto size = jr::number_or_text(jr::field(*o, "size"));
        if (!size || *size == 0.0) continue;
        const double signed_size = jr::text_field(*o, "side") == std::optional<std::string_view>("Sell") ? -*size : *size;
        const double entry = jr::number_or_text(jr::field(*o, "avgPrice")).value_or(0.0);
        // "updatedTime": the position's last change, milliseconds as a text.
        const std::int64_t updated = std::max<std::int64_t>(integer_text(jr::field(*o, "updatedTime")).value_or(0), 0);
        out.insert_or_assign(std::move(*symbol), Position{signed_size, entry, updated, product});
    }
    return out;
}

ApiResult<std::int64_t> parse_account_status(const bj::value& result) {
    const bj::object* obj = result.if_object();
    if (auto status = obj ? jr::integer_field(*obj, "unifiedMarginStatus") : std::nullopt) return *status;
    return tl::unexpected(ApiError::parse("account/info: missing unifiedMarginStatus"));
}

PositionMap positions_from_balances(const BalanceMap& balances, const std::vector<Symbol>& symbols) {
    PositionMap out;
    for (const Symbol& s : symbols) {
        auto it = balances.find(s.base);
        if (it == balances.end() || it->second.amount == 0.0) continue;
        out.insert_or_assign(s, Position{it->second.amount, 0.0, it->second.update_ts_ms});
    }
    return out;
}

std::optional<std::int64_t> integer_text(const bj::value* v) {
    auto t = jr::text(v);
    if (!t) return std::nullopt;
    return utils::signed_integer(*t);
}

}  // namespace corvanite::bybit::parsers
