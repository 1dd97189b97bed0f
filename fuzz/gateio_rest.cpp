// Fuzz target: every reader of Gate.io REST answers, behind the answer check they all share.
// seeds: tests/data/gateio
#include <boost/json/value.hpp>

#include "exchange_lib/api/gateio/endpoints.hpp"
#include "exchange_lib/api/gateio/parse.hpp"
#include "exchange_lib/api/gateio/parse_spot.hpp"
#include "exchange_lib/api/gateio/rest.hpp"
#include "exchange_lib/net/http_client.hpp"
#include "exchange_lib/primitives/symbol.hpp"
#include "fuzz/fuzz.hpp"

namespace fuzz_gateio_rest {

using namespace corvanite;
using namespace corvanite::gateio;

FUZZ_TARGET(gateio_rest) {
    static const primitives::Symbol symbol = *primitives::Symbol::parse_canonical("eth-btc");
    for (int status : {200, 400}) {
        net::HttpResponse r;
        r.status = status;
        r.body = std::string(fuzz::text(data, size));
        auto v = read_response(net::HttpResult(std::move(r)), 1700000000000);
        if (!v) continue;
        (void)parsers::parse_contracts(*v);
        (void)parsers::parse_tickers(*v, 1);
        (void)parsers::parse_positions(*v);
        (void)parsers::parse_account(*v);
        (void)parsers::parse_fee(*v);
        (void)parsers::parse_open_orders(*v);
        (void)parsers::parse_position_mode(*v);
        (void)parsers::parse_user_id(*v);
        (void)parsers::parse_futures_trades(*v, symbol);
        (void)parsers::parse_spot_trades(*v, symbol);
        (void)parsers_spot::parse_currency_pairs(*v);
        (void)parsers_spot::parse_tickers(*v, 1);
        if (auto b = parsers_spot::parse_accounts(*v)) (void)parsers_spot::positions_from_balances(*b, {symbol});
        (void)parsers_spot::parse_unified_mode(*v);
        (void)parsers_spot::parse_open_orders(*v);
    }
    return 0;
}

}  // namespace fuzz_gateio_rest
