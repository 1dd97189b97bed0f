// Fuzz target: every reader of OKX REST answers, behind the answer check they all share.
// seeds: tests/data/okx
#include <boost/json/value.hpp>

#include "exchange_lib/api/okx/errors.hpp"
#include "exchange_lib/api/okx/parse_account.hpp"
#include "exchange_lib/api/okx/parse_market.hpp"
#include "exchange_lib/api/okx/parse_order.hpp"
#include "exchange_lib/net/http_client.hpp"
#include "exchange_lib/primitives/symbol.hpp"
#include "fuzz/fuzz.hpp"

namespace fuzz_okx_rest {

using namespace corvanite;
using namespace corvanite::okx;
using primitives::InstrumentKind;

FUZZ_TARGET(okx_rest) {
    static const std::vector<primitives::Symbol> symbols = {*primitives::Symbol::parse_canonical("btc-usdt"),
                                                            *primitives::Symbol::parse_canonical("eth-btc")};
    net::HttpResponse r;
    r.status = 200;
    r.body = std::string(fuzz::text(data, size));
    auto v = read_response(net::HttpResult(std::move(r)));
    if (!v) return 0;
    for (InstrumentKind kind : {InstrumentKind::Spot, InstrumentKind::Swap}) {
        (void)parsers::parse_fee_rates(*v, kind);
        (void)parsers::parse_instruments(*v, kind);
    }
    (void)parsers::parse_positions(*v);
    (void)parsers::parse_account_balance(*v);
    if (auto balances = parsers::parse_balance_details(*v)) {
        (void)parsers::spot_positions_from_balances(*balances, symbols);
    }
    (void)parsers::parse_funding_bills(*v);
    (void)parsers::check_position_mode(*v);
    (void)parsers::parse_candles(*v, 60000);
    (void)parsers::parse_tickers(*v);
    (void)parsers::parse_open_orders(*v);
    return 0;
}

}  // namespace fuzz_okx_rest
