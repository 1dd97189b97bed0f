// Fuzz target: the Deribit REST result readers, over any JSON value and over the "result" of
// any reply.
// seeds: tests/data/deribit
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>

#include "exchange_lib/api/deribit/parsers.hpp"
#include "exchange_lib/api/deribit/rest.hpp"
#include "fuzz/fuzz.hpp"

namespace fuzz_deribit_rest {

using namespace corvanite;

namespace {

void read_all(const boost::json::value& v) {
    namespace p = deribit::parsers;
    p::InstrumentInfoMap infos;
    p::NativeNameMap names;
    p::BookTickerMap tickers;
    (void)p::parse_instruments(v, infos, names);
    p::parse_book_summary(v, tickers);
    (void)p::parse_account_summaries(v);
    (void)p::parse_positions(v);
    (void)p::parse_open_orders(v);
    (void)p::cross_collateral_enabled(v);
}

}  // namespace

FUZZ_TARGET(deribit_rest) {
    boost::system::error_code ec;
    const boost::json::value v = boost::json::parse(fuzz::text(data, size), ec);
    if (ec) return 0;
    read_all(v);
    if (const boost::json::object* obj = v.if_object()) {
        if (const boost::json::value* result = obj->if_contains("result")) read_all(*result);
        if (const boost::json::value* error = obj->if_contains("error")) (void)deribit::read_rpc_error(*error);
    }
    return 0;
}

}  // namespace fuzz_deribit_rest
