#pragma once
// Shared pieces of the Bybit tests: a credential with a signature computed apart (openssl),
// fixtures, a REST client on a loopback server, and frames read back as JSON.
#include <string>
#include <string_view>
#include <utility>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/bybit/rest.hpp"
#include "exchange_lib/net/http_client.hpp"
#include "exchange_lib/primitives/credential.hpp"
#include "tests/support/fixture.hpp"
#include "tests/support/io_threads.hpp"

namespace corvanite::bybit_test {

inline constexpr std::string_view kApiKey = "XXXXXXXXXX";
inline constexpr std::string_view kApiSecret = "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY";
inline constexpr std::int64_t kTimestamp = 1658384314791;

inline credential::BybitCredential test_credential() {
    return credential::BybitCredential{"bybit-perp", std::string(kApiKey), std::string(kApiSecret)};
}

inline std::string fixture(std::string_view name) { return test_support::fixture_text("bybit", name); }
inline boost::json::value fixture_json(std::string_view name) { return boost::json::parse(fixture(name)); }
// The `result` member of a REST fixture.
inline boost::json::value fixture_result(std::string_view name) {
    return fixture_json(name).as_object().at("result");
}

// An envelope around `result` text.
inline std::string envelope(std::string_view result) {
    return std::string(R"({"retCode":0,"retMsg":"OK","result":)") + std::string(result) + R"(,"retExtInfo":{},"time":1})";
}

template <class Client>
Client client_at(boost::asio::any_io_executor ex, const std::string& url, bool with_credential = true) {
    Client c;
    c.base_url = url;
    if (with_credential) c.creds = test_credential();
    c.http = net::HttpClient(std::move(ex));
    return c;
}

}  // namespace corvanite::bybit_test
