// Fuzz target: every reader of Hyperliquid "/info" and "/exchange" answers, behind the JSON
// reading of the sender.
// seeds: tests/data/hyperliquid
#include <boost/json/value.hpp>

#include "exchange_lib/api/http_errors.hpp"
#include "exchange_lib/api/hyperliquid/parsers.hpp"
#include "fuzz/fuzz.hpp"

namespace fuzz_hyperliquid_rest {

using namespace corvanite;
using namespace corvanite::hyperliquid;
using primitives::InstrumentKind;

FUZZ_TARGET(hyperliquid_rest) {
    static const CoinMap coins = {{"PURR/USDC", primitives::Symbol{"purr", "usdc"}},
                                  {"@1", primitives::Symbol{"hfun", "usdc"}}};
    static const std::vector<primitives::Symbol> symbols = {primitives::Symbol{"purr", "usdc"}};
    auto v = api::parse_json_body(fuzz::text(data, size));
    if (!v) return 0;
    (void)parsers::parse_perp_meta(*v);
    (void)parsers::parse_spot_meta(*v);
    (void)parsers::parse_all_mids(*v, coins);
    (void)parsers::parse_candles(*v);
    (void)parsers::parse_open_orders(*v, coins);
    for (InstrumentKind kind : {InstrumentKind::Spot, InstrumentKind::Perpetual}) (void)parsers::parse_user_fees(*v, kind);
    (void)parsers::parse_funding_history(*v);
    if (auto balances = parsers::parse_spot_balances(*v, 1)) (void)parsers::spot_positions_from_balances(*balances, symbols);
    (void)parsers::parse_positions(*v);
    (void)parsers::parse_account_value(*v);
    (void)parsers::parse_margin_summary(*v);
    (void)parsers::cross_unrealized_pnl(*v);
    (void)parsers::parse_exchange_status(*v);
    (void)parsers::parse_order_response(*v);
    (void)parsers::parse_cancel_response(*v);
    if (const auto* s = v->if_string()) (void)parsers::map_error_text(*s);
    return 0;
}

}  // namespace fuzz_hyperliquid_rest
