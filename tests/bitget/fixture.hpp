#pragma once
// Shared pieces of the Bitget tests: a credential whose signatures were computed apart
// (openssl), and clients on a loopback server.
#include <string>
#include <string_view>
#include <utility>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/bitget/rest.hpp"
#include "exchange_lib/net/http_client.hpp"
#include "exchange_lib/primitives/credential.hpp"
#include "tests/support/fixture.hpp"

namespace corvanite::bitget_test {

inline constexpr std::string_view kApiKey = "bg_4f1e2d3c4b5a69788796a5b4c3d2e1f0";
inline constexpr std::string_view kApiSecret = "bitget-test-secret-0123456789";
inline constexpr std::string_view kPassphrase = "pass phrase 7";

inline credential::BitgetCredential test_credential() {
    return credential::BitgetCredential{"bitget-futures", std::string(kApiKey), std::string(kApiSecret),
                                        std::string(kPassphrase)};
}

inline boost::json::value json(std::string_view text) { return boost::json::parse(text); }
inline std::string fixture(std::string_view name) { return test_support::fixture_text("bitget", name); }

inline bitget::BitgetClient client_at(boost::asio::any_io_executor ex, const std::string& url,
                                      bitget::BitgetAccountMode mode = bitget::BitgetAccountMode::Classic,
                                      bool with_credential = true) {
    bitget::BitgetClient c;
    c.base_url = url;
    if (with_credential) c.credentials = test_credential();
    c.http = net::HttpClient(std::move(ex));
    c.mode = mode;
    return c;
}

inline bitget::BitgetSpotClient spot_client_at(boost::asio::any_io_executor ex, const std::string& url,
                                               bitget::BitgetAccountMode mode = bitget::BitgetAccountMode::Classic) {
    bitget::BitgetSpotClient c;
    static_cast<bitget::BitgetClient&>(c) = client_at(std::move(ex), url, mode);
    return c;
}

}  // namespace corvanite::bitget_test
