// Fuzz target: every reader of Orderly REST replies, behind the envelope check they all share.
// seeds: tests/data/orderly
#include <boost/json/value.hpp>

#include "exchange_lib/api/orderly/orders.hpp"
#include "exchange_lib/api/orderly/parsers.hpp"
#include "exchange_lib/api/orderly/rest.hpp"
#include "exchange_lib/net/http_client.hpp"
#include "fuzz/fuzz.hpp"

namespace fuzz_orderly_rest {

using namespace corvanite;
using namespace corvanite::orderly;

FUZZ_TARGET(orderly_rest) {
    net::HttpResponse r;
    r.status = 200;
    r.body = std::string(fuzz::text(data, size));
    auto v = read_response(net::HttpResult(std::move(r)));
    if (!v) return 0;
    (void)parsers::parse_holding(*v);
    (void)parsers::parse_instruments(*v, primitives::InstrumentKind::Swap);
    (void)parsers::parse_orders(*v);
    (void)parsers::parse_positions(*v);
    (void)parsers::parse_fee_rates(*v);
    (void)parsers::parse_kline_rows(*v, 60000);
    (void)parsers::parse_orderbook_top(*v);
    (void)parsers::parse_funding_fees(*v);
    (void)parsers::parse_trades(*v);
    (void)orders::parse_place_reply(*v, primitives::OrderRequest{});
    return 0;
}

}  // namespace fuzz_orderly_rest
