// Fuzz target: every reader of Bitget REST answers, behind the envelope check they all share.
#include <boost/json/value.hpp>

#include "exchange_lib/api/bitget/endpoints.hpp"
#include "exchange_lib/api/bitget/orders.hpp"
#include "exchange_lib/api/bitget/parsers.hpp"
#include "exchange_lib/api/bitget/rest.hpp"
#include "exchange_lib/net/http_client.hpp"
#include "fuzz/fuzz.hpp"

namespace fuzz_bitget_rest {

using namespace corvanite;
using namespace corvanite::bitget;
using primitives::InstrumentKind;

FUZZ_TARGET(bitget_rest) {
    net::HttpResponse r;
    r.status = 200;
    r.body = std::string(fuzz::text(data, size));
    auto v = read_response(net::HttpResult(std::move(r)));
    if (!v) return 0;
    (void)parsers::parse_contracts(*v, InstrumentKind::Perpetual);
    (void)parsers::parse_positions(*v);
    (void)parsers::parse_open_orders(*v);
    (void)parsers::parse_accounts(*v);
    (void)parsers_uta::parse_instruments(*v, InstrumentKind::Perpetual);
    (void)parsers_uta::parse_positions(*v);
    (void)parsers_uta::parse_assets(*v);
    if (auto settings = parsers_uta::parse_account_settings(*v)) (void)account_mode_from_settings(*settings);
    (void)parsers_uta::parse_open_orders(*v);
    (void)parsers_spot::parse_symbols(*v);
    (void)parsers_spot::parse_tickers(*v, 0);
    (void)parsers_spot::parse_assets(*v);
    (void)parsers_spot::parse_orders(*v);
    primitives::OrderRequest request;
    request.client_order_id = "c";
    request.symbol = primitives::Symbol{"btc", "usdt"};
    (void)client::parse_place_response(*v, request);
    (void)client_spot::parse_place_response(*v, request);
    return 0;
}

}  // namespace fuzz_bitget_rest
