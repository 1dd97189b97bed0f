// Fuzz target: the reader of Orderly public stream frames (pushes and the server's ping).
#include "exchange_lib/api/orderly/market_frames.hpp"
#include "fuzz/fuzz.hpp"

using namespace corvanite;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static api::FrameParser parser;
    (void)orderly::market::read_text(parser, fuzz::text(data, size), 0);
    return 0;
}
