// Fuzz target: every reader of Bybit REST answers, behind the answer check they all share.
// seeds: tests/data/bybit
#include <boost/json/value.hpp>

#include "exchange_lib/api/bybit/errors.hpp"
#include "exchange_lib/api/bybit/parse_account.hpp"
#include "exchange_lib/api/bybit/parse_market.hpp"
#include "exchange_lib/api/bybit/parse_order.hpp"
#include "exchange_lib/net/http_client.hpp"
#include "exchange_lib/primitives/symbol.hpp"
#include "fuzz/fuzz.hpp"

namespace fuzz_bybit_rest {

using namespace corvanite;
using namespace corvanite::bybit;
using primitives::InstrumentKind;

namespace {

primitives::ApiResult<boost::json::value> answer(int status, std::string_view body) {
    net::HttpResponse r;
    r.status = status;
    r.body = std::string(body);
    return read_response(net::HttpResult(std::move(r)));
}

}  // namespace

FUZZ_TARGET(bybit_rest) {
    static const std::vector<primitives::Symbol> symbols = {*primitives::Symbol::parse_canonical("btc-usdt"),
                                                            *primitives::Symbol::parse_canonical("eth-btc")};
    const std::string_view body = fuzz::text(data, size);
    // Refusals read the body by other rules than answers.
    (void)answer(403, body);
    (void)answer(400, body);
    auto v = answer(200, body);
    if (!v) return 0;
    if (auto balances = parsers::parse_wallet_balance(*v)) (void)parsers::positions_from_balances(*balances, symbols);
    (void)parsers::parse_spot_wallet_balance(*v);
    (void)parsers::parse_total_equity(*v);
    (void)parsers::parse_positions(*v);
    (void)parsers::parse_account_status(*v);
    for (InstrumentKind kind : {InstrumentKind::Perpetual, InstrumentKind::TradFiPerpetual}) {
        (void)parsers::parse_instruments(*v, kind);
    }
    (void)parsers::parse_spot_instruments(*v);
    for (bool spot : {false, true}) (void)parsers::parse_open_orders(*v, spot);
    return 0;
}

}  // namespace fuzz_bybit_rest
