// Fuzz target: every reader of Bitget WebSocket frames: public pushes of both account modes,
// private pushes (classic futures with the positions merge, classic spot, unified futures and
// spot) and the login answer. The parsers and the remembered symbols live across inputs, as a
// connection's do.
// seeds: tests/data/bitget
#include <cstddef>
#include <cstdint>

#include <boost/json/value.hpp>

#include "exchange_lib/api/bitget/market_frames.hpp"
#include "exchange_lib/api/bitget/trades.hpp"
#include "exchange_lib/api/bitget/user_events.hpp"
#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/primitives/symbol.hpp"
#include "fuzz/fuzz.hpp"

namespace fuzz_bitget_frames {

using namespace corvanite;

FUZZ_TARGET(bitget_frames) {
    static api::FrameParser market, user;
    static bitget::user::SymbolSet remembered;
    static const bitget::user::BaseMap bases = {
        {primitives::Asset::lowercased("btc"), *primitives::Symbol::parse_canonical("btc-usdt")},
        {primitives::Asset::lowercased("eth"), *primitives::Symbol::parse_canonical("eth-btc")}};
    const std::string_view text = fuzz::text(data, size);
    // The tickers read in place give what the document gives.
    const boost::json::value* doc = user.parse(text);
    for (const bool spot : {false, true}) {
        for (const bool uta : {false, true}) {
            const auto records = bitget::market::dispatch_text(market, text, spot, uta, 1700000000000);
            if (doc == nullptr || text == "pong") {
                FUZZ_CHECK(records.empty());
            } else {
                FUZZ_CHECK(fuzz::same_meaning(bitget::market::dispatch(*doc, spot, uta, 1700000000000), records, text));
            }
        }
    }
    if (doc != nullptr) {
        (void)bitget::user::login_reply(*doc);
        (void)bitget::user::handle_futures(*doc, remembered);
        (void)bitget::user::dispatch_spot(*doc, bases);
        (void)bitget::user::uta::dispatch_futures(*doc);
        (void)bitget::user::uta::dispatch_spot(*doc, bases);
        (void)bitget::parse_fills(*doc, primitives::BitgetAccountMode::Classic, false);
        (void)bitget::parse_fills(*doc, primitives::BitgetAccountMode::Uta, true);
    }
    return 0;
}

}  // namespace fuzz_bitget_frames
