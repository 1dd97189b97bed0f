// Fuzz target: every reader of Binance REST answers, behind the answer check they all share.
// seeds: tests/data/binance
#include <boost/json/value.hpp>

#include "exchange_lib/api/binance/errors.hpp"
#include "exchange_lib/api/binance/parse_account.hpp"
#include "exchange_lib/api/binance/parse_market.hpp"
#include "exchange_lib/api/binance/parse_order.hpp"
#include "fuzz/fuzz.hpp"

namespace fuzz_binance_rest {

using namespace corvanite;
using namespace corvanite::binance;
using primitives::Exchange;
using primitives::InfoSource;

FUZZ_TARGET(binance_rest) {
    const std::string_view body = fuzz::text(data, size);
    (void)error_from_body(body);
    auto v = parse_json_body(body);
    if (!v) return 0;
    (void)parsers::parse_position_risk(*v);
    (void)parsers::parse_listen_key(*v);
    (void)parsers::parse_futures_account(*v);
    (void)parsers::parse_dual_side_position(*v);
    (void)parsers::parse_commission_rate(*v);
    (void)parsers::parse_futures_balances(*v);
    (void)parsers::parse_income(*v);
    (void)parsers::parse_pm_balances(*v);
    (void)parsers::parse_futures_exchange_info(*v);
    (void)parsers::parse_book_ticker(*v);
    (void)parsers::parse_klines(*v);
    (void)parsers::parse_futures_open_orders(*v);
    for (InfoSource source : {InfoSource::NewOrderApi, InfoSource::QueryOrderApi}) {
        (void)parsers::parse_order(*v, source, Exchange::BinanceFutures);
        (void)parsers::parse_order(*v, source, Exchange::Binance);
        (void)parsers::parse_order_response(*v, source);
    }
    (void)parsers_spot::parse_account_balances(*v);
    (void)parsers_spot::parse_exchange_info(*v);
    (void)parsers_spot::parse_book_ticker(*v, 1700000000000);
    (void)parsers_spot::parse_open_orders(*v);
    return 0;
}

}  // namespace fuzz_binance_rest
