#include "exchange_lib/api/okx/parse_account.hpp"

#include <charconv>
#include <cmath>
#include <string>

#include "exchange_lib/api/okx/parse_common.hpp"
#include "exchange_lib/api/okx/user_events.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"

namespace corvanite::okx::parsers {

namespace detail {

std::optional<std::string_view> integer_text_error(std::string_view text, std::int64_t& out) {
    if (text.empty()) return "cannot parse integer from empty string";
    std::string_view digits = text;
    const bool negative = digits.front() == '-';
    if (digits.front() == '+' || negative) digits.remove_prefix(1);
    if (digits.empty()) return "invalid digit found in string";
    for (char c : digits) {
        if (c < '0' || c > '9') return "invalid digit found in string";
    }
    // Parse with the sign so that the smallest value fits.
    const char* begin = negative ? text.data() + (text.size() - digits.size() - 1) : digits.data();
    const auto r = std::from_chars(begin, text.data() + text.size(), out);
    if (r.ec == std::errc::result_out_of_range) {
        return negative ? "number too small to fit in target type" : "number too large to fit in target type";
    }
    if (r.ec != std::errc()) return "invalid digit found in string";
    return std::nullopt;
}

}  // namespace detail

namespace {

using namespace detail;

ApiResult<BalanceMap> read_details(const boost::json::array& details) {
    BalanceMap out;
    for (const boost::json::value& v : details) {
        const boost::json::object* d = v.if_object();
        const auto ccy = d != nullptr ? jr::text_field(*d, "ccy") : std::nullopt;
        if (!ccy) return tl::unexpected(ApiError::parse("missing ccy"));
        auto cash = api::parse_decimal_field(*d, "cashBal");
        if (!cash) return tl::unexpected(std::move(cash.error()));
        if (*cash == 0.0) continue;
        auto ts = get_i64(*d, "uTime");
        if (!ts) return tl::unexpected(std::move(ts.error()));
        out.insert_or_assign(Asset::lowercased(*ccy), Balance{*cash, *ts});
    }
    return out;
}

std::optional<double> usable_margin_ratio(const boost::json::object& obj) {
    const auto r = decimal_member(obj, "mgnRatio");
    if (r && *r > 0.0 && std::isfinite(*r)) return r;
    return std::nullopt;
}

}  // namespace

ApiResult<std::int64_t> get_i64(const boost::json::object& obj, std::string_view name) {
    const auto text = jr::text_field(obj, name);
    if (!text) return tl::unexpected(jr::missing(name));
    std::int64_t v = 0;
    if (const auto reason = integer_text_error(*text, v)) {
        std::string msg = "invalid ";
        msg.append(name).append(": ").append(*reason);
        return tl::unexpected(ApiError::parse(std::move(msg)));
    }
    return v;
}

ApiResult<FeeRate> parse_fee_rates(const boost::json::value& envelope, primitives::InstrumentKind kind) {
    auto data = data_array(envelope);
    if (!data) return tl::unexpected(std::move(data.error()));
    if ((*data)->empty()) return tl::unexpected(ApiError::parse("empty data array"));
    const boost::json::object* first = (*data)->front().if_object();
    if (first == nullptr) return tl::unexpected(jr::missing("maker"));
    if (kind != primitives::InstrumentKind::Spot) {
        const auto maker_u = decimal_member(*first, "makerU");
        const auto taker_u = decimal_member(*first, "takerU");
        if (maker_u && taker_u) return FeeRate{-*taker_u + 0.0, -*maker_u + 0.0};
    }
    auto maker = api::parse_decimal_field(*first, "maker");
    if (!maker) return tl::unexpected(std::move(maker.error()));
    auto taker = api::parse_decimal_field(*first, "taker");
    if (!taker) return tl::unexpected(std::move(taker.error()));
    // OKX writes a charged rate negative and a rebate positive; a FeeRate is a charge when positive.
    return FeeRate{-*taker + 0.0, -*maker + 0.0};
}

ApiResult<PositionMap> parse_positions(const boost::json::value& envelope) {
    auto data = data_array(envelope);
    if (!data) return tl::unexpected(std::move(data.error()));
    PositionMap out;
    for (const boost::json::value& v : **data) {
        const boost::json::object* p = v.if_object();
        const auto inst = p != nullptr ? jr::text_field(*p, "instId") : std::nullopt;
        if (!inst) return tl::unexpected(ApiError::parse("missing instId"));
        auto symbol = exchange::okx::symbol_from_native(*inst);
        if (!symbol) continue;
        auto pos = api::parse_decimal_field(*p, "pos");
        if (!pos) return tl::unexpected(std::move(pos.error()));
        if (*pos == 0.0) continue;
        auto avg = api::parse_decimal_field(*p, "avgPx");
        if (!avg) return tl::unexpected(std::move(avg.error()));
        auto ts = get_i64(*p, "uTime");
        if (!ts) return tl::unexpected(std::move(ts.error()));
        // A swap, a dated future and a margin position of one pair share its symbol.
        primitives::file_position(out, *symbol, Position{*pos, *avg, *ts, user::inst_type_product(*p)});
    }
    return out;
}

ApiResult<OkxAccountBalance> parse_account_balance(const boost::json::value& envelope) {
    auto data = data_array(envelope);
    if (!data) return tl::unexpected(std::move(data.error()));
    if ((*data)->empty()) return tl::unexpected(ApiError::parse("empty data array"));
    const boost::json::object* account = (*data)->front().if_object();
    const boost::json::array* details = account != nullptr ? jr::array_field(*account, "details") : nullptr;
    if (details == nullptr) return tl::unexpected(ApiError::parse("missing details array"));
    auto balances = read_details(*details);
    if (!balances) return tl::unexpected(std::move(balances.error()));
    OkxAccountBalance out;
    out.balances = std::move(*balances);
    out.margin_ratio = usable_margin_ratio(*account);
    if (!out.margin_ratio) {
        for (const boost::json::value& v : *details) {
            const boost::json::object* d = v.if_object();
            if (d == nullptr || jr::text_field(*d, "ccy") != std::optional<std::string_view>("USDT")) continue;
            out.margin_ratio = usable_margin_ratio(*d);
            break;
        }
    }
    out.total_equity = decimal_member(*account, "totalEq");
    return out;
}

ApiResult<BalanceMap> parse_balance_details(const boost::json::value& envelope) {
    auto data = data_array(envelope);
    if (!data) return tl::unexpected(std::move(data.error()));
    const boost::json::object* account = (*data)->empty() ? nullptr : (*data)->front().if_object();
    const boost::json::array* details = account != nullptr ? jr::array_field(*account, "details") : nullptr;
    if (details == nullptr) return tl::unexpected(ApiError::parse("missing details array"));
    return read_details(*details);
}

ApiResult<std::vector<FundingFeeRecord>> parse_funding_bills(const boost::json::value& envelope) {
    auto data = data_array(envelope);
    if (!data) return tl::unexpected(std::move(data.error()));
    std::vector<FundingFeeRecord> out;
    for (const boost::json::value& v : **data) {
        const boost::json::object* b = v.if_object();
        const auto inst = b != nullptr ? jr::text_field(*b, "instId") : std::nullopt;
        if (!inst) return tl::unexpected(ApiError::parse("missing instId"));
        auto symbol = exchange::okx::symbol_from_native(*inst);
        if (!symbol) continue;
        auto amount = api::parse_decimal_field(*b, "balChg");
        if (!amount) return tl::unexpected(std::move(amount.error()));
        const auto ccy = jr::text_field(*b, "ccy");
        if (!ccy) return tl::unexpected(ApiError::parse("missing ccy"));
        auto ts = get_i64(*b, "ts");
        if (!ts) return tl::unexpected(std::move(ts.error()));
        const auto bill = jr::text_field(*b, "billId");
        if (!bill) return tl::unexpected(ApiError::parse("missing billId"));
        out.push_back(FundingFeeRecord{std::move(*symbol), *amount, Asset::lowercased(*ccy), *ts, std::string(*bill)});
    }
    return out;
}

ApiResult<void> check_position_mode(const boost::json::value& envelope) {
    auto data = data_array(envelope);
    if (!data) return tl::unexpected(std::move(data.error()));
    const boost::json::object* config = (*data)->empty() ? nullptr : (*data)->front().if_object();
    const auto mode = config != nullptr ? jr::text_field(*config, "posMode") : std::nullopt;
    if (!mode) return tl::unexpected(jr::missing("posMode"));
    if (*mode == "long_short_mode") return tl::unexpected(ApiError::api(0, std::string(kLongShortRefusal)));
    return {};
}

PositionMap spot_positions_from_balances(const BalanceMap& balances, const std::vector<Symbol>& symbols) {
    PositionMap out;
    for (const Symbol& s : symbols) {
        const auto it = balances.find(s.base);
        if (it == balances.end() || it->second.amount == 0.0) continue;
        out.insert_or_assign(s, Position{it->second.amount, 0.0, it->second.update_ts_ms});
    }
    return out;
}

}  // namespace corvanite::okx::parsers
