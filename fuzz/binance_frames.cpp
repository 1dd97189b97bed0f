// Fuzz target: every reader of Binance WebSocket frames: market data, user-data pushes and
// order-entry replies. One reader per kind lives across inputs, as a connection's does.
// seeds: tests/data/binance
#include "exchange_lib/api/binance/market_frames.hpp"
#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/api/binance/user_events.hpp"
#include "exchange_lib/primitives/symbol.hpp"
#include "exchange_lib/ws_api/binance/frames.hpp"
#include "exchange_lib/ws_api/binance/replies.hpp"
#include "exchange_lib/ws_api/task.hpp"
#include "exchange_lib/ws_api/ws_api_pool.hpp"
#include "fuzz/fuzz.hpp"

namespace fuzz_binance_frames {

using namespace corvanite;

FUZZ_TARGET(binance_frames) {
    static api::FrameParser market, user, replies;
    static const user_data_stream::binance::BaseAssetMap bases = user_data_stream::binance::base_asset_map(
        {*primitives::Symbol::parse_canonical("btc-usdt"), *primitives::Symbol::parse_canonical("eth-btc")});
    const std::string_view text = fuzz::text(data, size);
    const std::int64_t now = 1700000000000;
    (void)mkt_data_stream::binance::parse_futures_message(market, text, now);
    (void)mkt_data_stream::binance::parse_spot_message(market, text, now);
    (void)user_data_stream::binance::parse_futures_event(user, text);
    (void)user_data_stream::binance::parse_spot_event(user, text, bases);
    ws_api::PendingTable pending;
    pending.insert(std::string("req_1"), ws_api::PendingRequest{"cv_1", {}, ws_api::RequestType::Place});
    pending.insert(std::string("req_2"), ws_api::PendingRequest{"cv_2", {}, ws_api::RequestType::Cancel});
    (void)ws_api::binance::handle_response(replies, text, pending, 0);
    // The TRACE form of the frame hides its secrets.
    (void)ws_api::binance::msg::redact(text);
    return 0;
}

}  // namespace fuzz_binance_frames
