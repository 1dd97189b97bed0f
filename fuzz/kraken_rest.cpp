// Fuzz target: every reader of Kraken REST answers (futures and spot), behind the reply checks
// they share, with invariants that must hold whatever the answer says.
// seeds: tests/data/kraken
#include <cmath>

#include <boost/json/value.hpp>

#include "exchange_lib/api/kraken/endpoints.hpp"
#include "exchange_lib/api/kraken/parse.hpp"
#include "exchange_lib/api/kraken/parse_spot.hpp"
#include "exchange_lib/api/kraken/rest.hpp"
#include "exchange_lib/api/kraken/rest_spot.hpp"
#include "exchange_lib/net/http_client.hpp"
#include "fuzz/fuzz.hpp"

namespace fuzz_kraken_rest {

using namespace corvanite;
using namespace corvanite::kraken;

FUZZ_TARGET(kraken_rest) {
    static const primitives::Symbol btc_usd{"btc", "usd"};
    net::HttpResponse r;
    r.status = 200;
    r.body = std::string(fuzz::text(data, size));
    if (auto doc = read_reply(r)) {
        if (auto t = parsers::parse_tickers(*doc, 1)) {
            // A quote is never delivered with an empty side.
            for (const auto& [s, bt] : *t) FUZZ_CHECK(bt.bid > 0 && bt.ask > 0);
        }
        // A bar closes after it opens, even at the edge of the time range.
        if (auto bars = parsers::parse_candles(*doc, 60000)) {
            for (const auto& b : *bars) FUZZ_CHECK(b.close_ts_ms >= b.open_ts_ms);
        }
        (void)parsers::parse_instruments(*doc);
        (void)parsers::parse_accounts(*doc);
        (void)parsers::parse_margin_accounts(*doc);
        (void)parsers::parse_open_positions(*doc);
        (void)parsers::parse_open_orders(*doc);
        // A rate is a finite fraction, never a text's infinity.
        if (auto rates = parsers::parse_fee_rates(*doc, *doc, *doc)) {
            for (const auto& [s, f] : *rates) FUZZ_CHECK(std::isfinite(f.maker) && std::isfinite(f.taker));
        }
        if (auto a = parsers::parse_send_status(*doc, btc_usd, primitives::Side::Buy, "1", 1, 1)) {
            FUZZ_CHECK(a->client_order_id == "1");
        }
        (void)parsers::parse_edit_status(*doc, btc_usd, primitives::Side::Buy, "1", 1, 1);
        (void)parsers::parse_cancel_status(*doc, btc_usd, "1");
    }
    if (auto doc = client_spot::parse_envelope(r)) {
        (void)parsers_spot::parse_asset_pairs(*doc);
        const auto assets = parsers_spot::parse_assets(*doc);
        if (auto b = parsers_spot::parse_balance(*doc, assets)) {
            for (const auto& [a, bal] : *b) FUZZ_CHECK(std::isfinite(bal.amount));
        }
        if (auto t = parsers_spot::parse_ticker(*doc, 1)) FUZZ_CHECK(t->bid > 0 && t->ask > 0);
        if (auto bars = parsers_spot::parse_ohlc(*doc, 60000)) {
            for (const auto& b : *bars) FUZZ_CHECK(b.close_ts_ms >= b.open_ts_ms);
        }
        (void)parsers_spot::parse_open_orders(*doc);
        if (auto a = parsers_spot::parse_add_order(*doc, btc_usd, primitives::Side::Buy, "1", 1, 1)) {
            FUZZ_CHECK(!a->order_id.empty());
        }
        (void)parsers_spot::parse_amend_order(*doc, btc_usd, primitives::Side::Buy, "1", 1, 1);
        (void)parsers_spot::parse_cancel_order(*doc, btc_usd, "1");
        // An order asked by its txid is that order or none.
        if (auto q = parsers_spot::parse_order_by_txid(*doc, "OQCLML-BW3P3-BUCMWZ"); q && q->has_value()) {
            FUZZ_CHECK((*q)->order_id == "OQCLML-BW3P3-BUCMWZ");
        }
    }
    return 0;
}

}  // namespace fuzz_kraken_rest
