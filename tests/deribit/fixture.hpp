#pragma once
// Shared pieces of the Deribit tests: a credential, fixtures and a REST client on a loopback
// server.
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/deribit/rest.hpp"
#include "exchange_lib/json_text/json_text.hpp"
#include "exchange_lib/primitives/credential.hpp"
#include "tests/support/fixture.hpp"

namespace corvanite::deribit_test {

inline constexpr std::string_view kClientId = "fo7WAPRm4P";
inline constexpr std::string_view kClientSecret = "W0H6FJW4IRPZ1MOQ8FP6KMC5RZDUUKXS";

inline credential::DeribitCredential test_credential() {
    return credential::DeribitCredential{"deribit-perp", std::string(kClientId), std::string(kClientSecret)};
}

inline std::string fixture(std::string_view name) { return test_support::fixture_text("deribit", name); }
inline boost::json::value fixture_json(std::string_view name) { return boost::json::parse(fixture(name)); }
inline boost::json::value json(std::string_view text) { return boost::json::parse(text); }
inline std::string json_text_of(const boost::json::value& v) { return json_text::compact(v); }

inline deribit::DeribitClient client_at(boost::asio::any_io_executor ex, const std::string& url,
                                        bool with_credential = true) {
    deribit::DeribitClient c;
    c.base_url = url;
    if (with_credential) c.credential = test_credential();
    c.http = net::HttpClient(std::move(ex));
    return c;
}

// A login answer as Deribit writes it.
inline std::string auth_reply(std::string_view token, std::int64_t expires_in) {
    return R"({"jsonrpc":"2.0","result":{"access_token":")" + std::string(token) + R"(","expires_in":)" +
           std::to_string(expires_in) +
           R"(,"refresh_token":"1582628593469.1MbQ-J_4.CBP-OqOwm_FBdMYj4cRK2dMXyHPfBtXGpzLxhWg31nHu3H_Q60FpE5_vqUBEQGSiMrIGzw3nC37NMb9d1tpBNqBOM_Ql9pXOmgtV9Yj3Pq1c6BqC6dU6eTxHMFO67x8GpJxqw_QcKP5IepwGBD-gfKSHfAv9AEnLJkNG3eQ5u3tT0IeQ1dfKY5b-xTaC3vqPyPwbNj1G4ORTxOGOS0ccGbZ05-v4H0TdvrsaAd8A","scope":"connection mainaccount","token_type":"bearer"},"usIn":1535043730126248,"usOut":1535043730126250,"usDiff":2,"testnet":false})";
}

}  // namespace corvanite::deribit_test
