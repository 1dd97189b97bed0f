#include "exchange_lib/api/binance/parse_account.hpp"

#include <algorithm>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <string_view>

#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/primitives/api_parse.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"

namespace corvanite::binance {

namespace {

namespace bj = boost::json;
namespace jr = api::json_read;

using primitives::ApiError;
using primitives::ApiResult;
using primitives::Asset;
using primitives::Balance;
using primitives::Position;
using primitives::Symbol;

constexpr std::string_view kTarget = "corvanite::api::binance::parsers";

// Both signs of zero; NaN never reaches here (the decimal readers refuse it).
bool is_zero(double v) { return v == 0.0; }

const bj::object& empty_object() {
    static const bj::object empty;
    return empty;
}

const bj::object& object_or_empty(const bj::value& v) {
    const bj::object* p = jr::as_object(v);
    return p ? *p : empty_object();
}

ApiError expected_array() { return ApiError::parse("expected array"); }

// The asset loop shared by the futures account ("walletBalance") and the futures balance
// list ("balance"): non-zero amounts only, keyed by the lower-case asset.
ApiResult<BalanceMap> futures_balances(const bj::array& entries, std::string_view amount_key) {
    BalanceMap out;
    for (const bj::value& entry : entries) {
        const bj::object& obj = object_or_empty(entry);
        auto asset = jr::require_text(obj, "asset");
        if (!asset) return tl::unexpected(asset.error());
        auto amount = api::parse_decimal_field(obj, amount_key);
        if (!amount) return tl::unexpected(amount.error());
        if (is_zero(*amount)) continue;
        auto ts = jr::require_integer(obj, "updateTime");
        if (!ts) return tl::unexpected(ts.error());
        out.insert_or_assign(Asset::lowercased(*asset), Balance{*amount, *ts});
    }
    return out;
}

// A spot amount: a decimal text or a JSON number. Anything else is an error, never 0: a
// holding misread as empty would be traded on as if it were gone.
ApiResult<double> spot_amount(const bj::object& obj, std::string_view key) {
    const bj::value* v = jr::field(obj, key);
    if (v != nullptr && v->is_string()) {
        const auto& s = v->get_string();
        auto d = api::parse_decimal_text(key, std::string_view(s.data(), s.size()));
        if (!d) return tl::unexpected(jr::parse_error("account: ", d.error().text()));
        return *d;
    }
    if (auto d = jr::number_or_text(v)) return *d;
    if (v != nullptr && v->is_number()) return tl::unexpected(jr::parse_error("account: invalid ", key));
    return tl::unexpected(jr::parse_error("account: missing ", key));
}

}  // namespace

namespace parsers {

ApiResult<PositionMap> parse_position_risk(const bj::value& v) {
    const bj::array* entries = jr::as_array(v);
    if (entries == nullptr) return tl::unexpected(expected_array());
    PositionMap out;
    for (const bj::value& entry : *entries) {
        const bj::object& obj = object_or_empty(entry);
        auto native = jr::require_text(obj, "symbol");
        if (!native) return tl::unexpected(native.error());
        std::optional<Symbol> symbol = exchange::binance::symbol_from_native(*native);
        if (!symbol) continue;
        auto amount = api::parse_decimal_field(obj, "positionAmt");
        if (!amount) return tl::unexpected(amount.error());
        if (is_zero(*amount)) continue;
        auto entry_price = api::parse_decimal_field(obj, "entryPrice");
        if (!entry_price) return tl::unexpected(entry_price.error());
        auto ts = jr::require_integer(obj, "updateTime");
        if (!ts) return tl::unexpected(ts.error());
        // Hedge mode lists LONG and SHORT apart; the later entry stands.
        out.insert_or_assign(std::move(*symbol), Position{*amount, *entry_price, *ts});
    }
    return out;
}

ApiResult<std::string> parse_listen_key(const bj::value& v) {
    auto key = jr::require_text(object_or_empty(v), "listenKey");
    if (!key) return tl::unexpected(key.error());
    return std::string(*key);
}

ApiResult<BinanceFuturesAccount> parse_futures_account(const bj::value& v) {
    const bj::object& obj = object_or_empty(v);
    BinanceFuturesAccount account;
    auto maint = api::parse_decimal_field(obj, "totalMaintMargin");
    if (!maint) return tl::unexpected(maint.error());
    auto margin = api::parse_decimal_field(obj, "totalMarginBalance");
    if (!margin) return tl::unexpected(margin.error());
    const bj::array* assets = jr::array_field(obj, "assets");
    if (assets == nullptr) return tl::unexpected(ApiError::parse("missing assets array"));
    auto balances = futures_balances(*assets, "walletBalance");
    if (!balances) return tl::unexpected(balances.error());
    account.balances = std::move(*balances);
    account.total_maint_margin = *maint;
    account.total_margin_balance = *margin;
    return account;
}

ApiResult<bool> parse_dual_side_position(const bj::value& v) {
    return jr::require_boolean(object_or_empty(v), "dualSidePosition");
}

ApiResult<FeeRate> parse_commission_rate(const bj::value& v) {
    const bj::object& obj = object_or_empty(v);
    auto maker = api::parse_decimal_field(obj, "makerCommissionRate");
    if (!maker) return tl::unexpected(maker.error());
    auto taker = api::parse_decimal_field(obj, "takerCommissionRate");
    if (!taker) return tl::unexpected(taker.error());
    return FeeRate{*taker, *maker};
}

ApiResult<BalanceMap> parse_futures_balances(const bj::value& v) {
    const bj::array* entries = jr::as_array(v);
    if (entries == nullptr) return tl::unexpected(expected_array());
    return futures_balances(*entries, "balance");
}

ApiResult<std::vector<FundingFeeRecord>> parse_income(const bj::value& v) {
    const bj::array* entries = jr::as_array(v);
    if (entries == nullptr) return tl::unexpected(expected_array());
    std::vector<FundingFeeRecord> out;
    out.reserve(entries->size());
    for (const bj::value& entry : *entries) {
        const bj::object& obj = object_or_empty(entry);
        auto native = jr::require_text(obj, "symbol");
        if (!native) return tl::unexpected(native.error());
        std::optional<Symbol> symbol = exchange::binance::symbol_from_native(*native);
        if (!symbol) continue;
        auto income = api::parse_decimal_field(obj, "income");
        if (!income) return tl::unexpected(income.error());
        auto asset = jr::require_text(obj, "asset");
        if (!asset) return tl::unexpected(asset.error());
        auto time = jr::require_integer(obj, "time");
        if (!time) return tl::unexpected(time.error());
        auto tran_id = jr::require_integer(obj, "tranId");
        if (!tran_id) return tl::unexpected(tran_id.error());
        out.push_back(FundingFeeRecord{std::move(*symbol), *income, Asset::lowercased(*asset), *time,
                                       jr::integer_text(*tran_id)});
    }
    return out;
}

ApiResult<BinancePortfolioBalances> parse_pm_balances(const bj::value& v) {
    const bj::array* entries = jr::as_array(v);
    if (entries == nullptr) return tl::unexpected(expected_array());
    BinancePortfolioBalances out;
    for (const bj::value& entry : *entries) {
        const bj::object& obj = object_or_empty(entry);
        auto asset_text = jr::require_text(obj, "asset");
        if (!asset_text) return tl::unexpected(asset_text.error());
        auto ts = jr::require_integer(obj, "updateTime");
        if (!ts) return tl::unexpected(ts.error());
        Asset asset = Asset::lowercased(*asset_text);

        auto um = api::parse_decimal_field(obj, "umWalletBalance");
        if (!um) return tl::unexpected(um.error());
        if (!is_zero(*um)) out.um_balances.insert_or_assign(asset, Balance{*um, *ts});

        double cross[4];
        static constexpr std::string_view keys[] = {"crossMarginFree", "crossMarginLocked", "crossMarginBorrowed",
                                                    "crossMarginInterest"};
        for (std::size_t i = 0; i < 4; ++i) {
            auto d = api::parse_decimal_field(obj, keys[i]);
            if (!d) return tl::unexpected(d.error());
            cross[i] = *d;
        }
        const double net = ((cross[0] + cross[1]) - cross[2]) - cross[3];
        if (!is_zero(net)) out.margin_balances.insert_or_assign(std::move(asset), Balance{net, *ts});
    }
    return out;
}

}  // namespace parsers

namespace parsers_spot {

ApiResult<BalanceMap> parse_account_balances(const bj::value& v) {
    const bj::object& obj = object_or_empty(v);
    const bj::array* entries = jr::array_field(obj, "balances");
    if (entries == nullptr) return tl::unexpected(ApiError::parse("account: missing balances array"));
    // The account's last change, for every balance of it.
    const std::int64_t updated = std::max<std::int64_t>(jr::integer_field(obj, "updateTime").value_or(0), 0);
    BalanceMap out;
    for (const bj::value& entry : *entries) {
        const bj::object& e = object_or_empty(entry);
        auto asset = jr::text_field(e, "asset");
        if (!asset) continue;
        auto free = spot_amount(e, "free");
        auto locked = free ? spot_amount(e, "locked") : ApiResult<double>(0.0);
        if (!free || !locked) {
            // Never taken as 0, and never the loss of every other balance.
            log::warn(kTarget, "spot balance entry unreadable, skipped",
                      {{"asset", *asset}, {"error", (free ? locked : free).error().message()}});
            continue;
        }
        const double sum = *free + *locked;
        if (is_zero(sum)) continue;
        out.insert_or_assign(Asset::lowercased(*asset), Balance{sum, updated});
    }
    return out;
}

}  // namespace parsers_spot

}  // namespace corvanite::binance

namespace corvanite::api {

binance::PositionMap positions_from_spot_balances(const binance::BalanceMap& balances,
                                                  std::span<const primitives::Symbol> symbols) {
    binance::PositionMap out;
    for (const primitives::Symbol& s : symbols) {
        auto it = balances.find(s.base);
        if (it == balances.end() || it->second.amount == 0.0) continue;
        out.insert_or_assign(s, primitives::Position{it->second.amount, 0.0, it->second.update_ts_ms});
    }
    return out;
}

}  // namespace corvanite::api
