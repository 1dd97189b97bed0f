#pragma once
// Shared pieces of the Kraken tests: the secret of Kraken's published spot signing example,
// fixtures, and REST clients on a loopback server.
#include <string>
#include <string_view>
#include <utility>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/kraken/rest.hpp"
#include "exchange_lib/api/kraken/rest_spot.hpp"
#include "exchange_lib/net/http_client.hpp"
#include "tests/support/fixture.hpp"

namespace corvanite::kraken_test {

inline constexpr std::string_view kApiKey = "kraken-test-api-key";
// Kraken's published spot signing example.
inline constexpr std::string_view kSecret =
    "kQH5HW/8p1uGOVjbgWA7FunAmGO8lsSUXNsu3eow76sz84Q18fWxnyRzBHCd3pd5nE9qa99HAZtuZuj6F1huXg==";

// Kraken's documented futures ticker push for an inverse perpetual, member for member, as the
// venue writes it on the wire (no blanks).
inline constexpr std::string_view kDocumentedFuturesTicker =
    R"({"time":1612270825253,"feed":"ticker","product_id":"PI_XBTUSD","bid":34832.5,"ask":34847.5,"bid_size":42864,)"
    R"("ask_size":2300,"volume":262306237,"dtm":0,"leverage":"50x","index":34803.45,"premium":0.1,"last":34852,)"
    R"("change":2.995109121267192,"funding_rate":3.891007752e-9,"funding_rate_prediction":4.2233756e-9,)"
    R"("suspended":false,"tag":"perpetual","pair":"XBT:USD","openInterest":107706940,"markPrice":34844.25,)"
    R"("maturityTime":0,"relative_funding_rate":0.000135046879166667,"relative_funding_rate_prediction":0.000146960125,)"
    R"("next_funding_rate_time":1612281600000})";

inline kraken::SigningKey test_key() { return *kraken::SigningKey::create(std::string(kApiKey), kSecret); }

inline std::string fixture(std::string_view name) { return test_support::fixture_text("kraken", name); }
inline boost::json::value fixture_json(std::string_view name) { return boost::json::parse(fixture(name)); }
inline boost::json::value json(std::string_view text) { return boost::json::parse(text); }

inline kraken::KrakenFuturesClient futures_at(boost::asio::any_io_executor ex, const std::string& url,
                                              bool with_key = true) {
    kraken::KrakenFuturesClient c{url, std::nullopt, net::HttpClient(std::move(ex))};
    if (with_key) c.key = test_key();
    return c;
}

inline kraken::KrakenSpotClient spot_at(boost::asio::any_io_executor ex, const std::string& url, bool with_key = true) {
    kraken::KrakenSpotClient c{url, std::nullopt, net::HttpClient(std::move(ex))};
    if (with_key) c.key = test_key();
    return c;
}

}  // namespace corvanite::kraken_test
