// Fuzz target: every reader of KuCoin REST answers, behind the envelope check they all share.
// seeds: tests/data/kucoin
#include <boost/json/value.hpp>

#include "exchange_lib/api/kucoin/parsers.hpp"
#include "exchange_lib/api/kucoin/rest.hpp"
#include "exchange_lib/net/http_client.hpp"
#include "fuzz/fuzz.hpp"

namespace fuzz_kucoin_rest {

using namespace corvanite;
using namespace corvanite::kucoin;

FUZZ_TARGET(kucoin_rest) {
    net::HttpResponse r;
    r.status = 200;
    r.body = std::string(fuzz::text(data, size));
    auto v = read_response(net::HttpResult(std::move(r)));
    if (!v) return 0;
    (void)parsers::parse_contracts(*v, primitives::InstrumentKind::Perpetual);
    (void)parsers::parse_positions(*v);
    (void)parsers::parse_account_overview(*v, "USDT");
    (void)parsers::parse_account_mode(*v);
    (void)parsers::parse_position_mode(*v);
    (void)parsers::parse_open_orders(*v);
    (void)parsers_spot::parse_symbols(*v);
    (void)parsers_spot::parse_all_tickers(*v, 0);
    (void)parsers_spot::parse_accounts(*v);
    (void)parsers_spot::parse_open_orders(*v);
    (void)client::parse_order_response(*v, primitives::Symbol{"btc", "usdt"}, primitives::Side::Buy,
                                       primitives::OrderType::Limit, primitives::TimeInForce::Gtc, 1.0, 1.0, false,
                                       "c");
    return 0;
}

}  // namespace fuzz_kucoin_rest
