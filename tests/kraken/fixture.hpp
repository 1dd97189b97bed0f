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
#include "tests/kraken/documented_ticker.hpp"
#include "tests/support/fixture.hpp"

namespace corvanite::kraken_test {

inline constexpr std::string_view kApiKey = "kraken-test-api-key";
// Kraken's published spot signing example.
inline constexpr std::string_view kSecret =
    "kQH5HW/8p1uGOVjbgWA7FunAmGO8lsSUXNsu3eow76sz84Q18fWxnyRzBHCd3pd5nE9qa99HAZtuZuj6F1huXg==";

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
