// Fuzz target: the readers of Orderly stream frames (public pushes, the server's ping, execution
// reports and the authentication answer).
#include <boost/json/value.hpp>

#include "exchange_lib/api/orderly/market_frames.hpp"
#include "exchange_lib/api/orderly/user_events.hpp"
#include "fuzz/fuzz.hpp"

using namespace corvanite;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static api::FrameParser parser;
    (void)orderly::market::read_text(parser, fuzz::text(data, size), 0);
    if (const boost::json::value* doc = parser.parse(fuzz::text(data, size))) {
        (void)orderly::user::dispatch(*doc);
        (void)orderly::user::auth_answer(*doc);
    }
    return 0;
}
