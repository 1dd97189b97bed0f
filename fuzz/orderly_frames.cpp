// Fuzz target: the readers of Orderly stream frames (public pushes, the server's ping, execution
// reports and the authentication answer). Bbo pushes read in place must give what the document
// reader gives, whatever the bytes.
// seeds: tests/data/orderly
#include <cstdlib>

#include <boost/json/value.hpp>

#include "exchange_lib/api/orderly/market_frames.hpp"
#include "exchange_lib/api/orderly/user_events.hpp"
#include "fuzz/fuzz.hpp"

namespace fuzz_orderly_frames {

using namespace corvanite;

FUZZ_TARGET(orderly_frames) {
    static api::FrameParser parser, document;
    static orderly::market::Read kept;
    const std::string_view text = fuzz::text(data, size);
    orderly::market::read_text(parser, text, 0, kept);
    orderly::market::Read want;
    if (const boost::json::value* doc = document.parse(text)) want = orderly::market::read_value(*doc, 0);
    FUZZ_CHECK(fuzz::same_meaning(kept.msgs, want.msgs, text) && kept.reply == want.reply);
    if (const boost::json::value* doc = parser.parse(text)) {
        (void)orderly::user::dispatch(*doc);
        (void)orderly::user::auth_answer(*doc);
    }
    return 0;
}

}  // namespace fuzz_orderly_frames
