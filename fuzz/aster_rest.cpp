// Fuzz target: every reader of Aster REST answers and user-stream frames.
// seeds: tests/data/binance
#include <boost/json/value.hpp>

#include "exchange_lib/api/aster/parsers.hpp"
#include "exchange_lib/api/http_errors.hpp"
#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/aster.hpp"
#include "exchange_lib/api/binance/market_frames.hpp"
#include "fuzz/fuzz.hpp"

namespace fuzz_aster_rest {

using namespace corvanite;
using namespace corvanite::aster;

FUZZ_TARGET(aster_rest) {
    const std::string_view body = fuzz::text(data, size);
    static api::FrameParser frames;
    (void)mkt_data_stream::binance::parse_spot_message(frames, body, 1700000000000);
    auto v = api::parse_json_body(body);
    if (!v) return 0;
    (void)parsers::parse_exchange_info(*v);
    (void)parsers::parse_book_tickers(*v, 1700000000000);
    (void)parsers::parse_account(*v);
    (void)parsers::parse_balances(*v);
    (void)parsers::parse_multi_assets_margin(*v);
    (void)parsers::parse_position_mode(*v);
    (void)parsers::parse_position_risk(*v);
    (void)parsers::parse_listen_key(*v);
    (void)parsers::parse_order_reply(*v);
    (void)parsers::collect_klines(*v);
    (void)parsers_spot::parse_exchange_info(*v);
    (void)parsers_spot::parse_account(*v);
    return 0;
}

}  // namespace fuzz_aster_rest
