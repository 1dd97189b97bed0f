#pragma once
// Frames Kraken documents, shared by the Kraken tests and the reader's benchmark.
#include <string_view>

namespace corvanite::kraken_test {

// Kraken's documented futures ticker push for an inverse perpetual, member for member, as the
// venue writes it on the wire (no blanks).
inline constexpr std::string_view kDocumentedFuturesTicker =
    R"({"time":1612270825253,"feed":"ticker","product_id":"PI_XBTUSD","bid":34832.5,"ask":34847.5,"bid_size":42864,)"
    R"("ask_size":2300,"volume":262306237,"dtm":0,"leverage":"50x","index":34803.45,"premium":0.1,"last":34852,)"
    R"("change":2.995109121267192,"funding_rate":3.891007752e-9,"funding_rate_prediction":4.2233756e-9,)"
    R"("suspended":false,"tag":"perpetual","pair":"XBT:USD","openInterest":107706940,"markPrice":34844.25,)"
    R"("maturityTime":0,"relative_funding_rate":0.000135046879166667,"relative_funding_rate_prediction":0.000146960125,)"
    R"("next_funding_rate_time":1612281600000})";

}  // namespace corvanite::kraken_test
